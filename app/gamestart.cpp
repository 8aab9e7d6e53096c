/*
 * Starts a folder's game program and, when the start fails, works out why and builds the box text.
 * StartGame checks the program is in the folder, launches it by its quoted full path, and on a
 * procExp hands ReadStartFailure's result to the UI; StartFailureText renders that result through
 * ReasonText.
 */
#include "app/gamestart.h"

#include "app/detect.h"
#include "app/startup.h"
#include "app/switcher.h"
#include "app/writefailure.h"

#include "system/dir.h"
#include "system/process.h"

#include "wxml/langpack.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"

namespace Dunmere {

namespace {

// The System case, and any reason the switch does not name, ends with the system's text for the
// error number.
wstringEx ReasonText(const START_FAILURE& failure) {
    switch (failure.reason) {
    case START_FAILURE::EReason::NoWine:
        return GetLangDesc("why.nowine"_sx);
    case START_FAILURE::EReason::WineNotFound:
        return BoxText(u"WINE"_wx, GetLangDesc("why.winemissing"_sx), failure.launcher);
    case START_FAILURE::EReason::System:
        break;
    }
    return SystemReasonText(failure.error);
}

} // namespace

bool StartGame(const wstringEx& folder, ISwitchUI& ui) {
    const wstringEx name = wstringEx::FromLiteral(kGameProgram);
    // Checked first so a missing folder or program ends with "msg.invpath" rather than a process
    // error.
    if (!CDir::IsDirExist(folder) || !CDir(folder).HasFile(name)) {
        ui.ShowError("msg.invpath"_sx);
        return false;
    }
    wstringEx program = name;
    CDir(folder).CompletePath(program);
    CProcess game;
    try {
        // The quotes keep a path with spaces as one program, and the folder becomes the game's
        // working folder.
        game.Create(u"\""_wx + program + u"\""_wx, folder, {}, kNoPriorityClass, false, false);
    } catch (const procExp& e) {
        LogTraceF(u"app.start", u"the game did not start\n@ %s", e.GetMessage().c_str());
        ui.ShowStartError(ReadStartFailure(program, folder, e));
        return false;
    }
    game.WaitForInited();
    return true;
}

START_FAILURE ReadStartFailure(const wstringEx& program, const wstringEx& folder,
                               const procExp& failure) {
    START_FAILURE read{program, START_FAILURE::EReason::System, wstringEx(),
                       FindSysError(failure.GetMessage())};
    // The reason stays System unless a Windows program finds no launcher: a named but absent one
    // gives WineNotFound with its name, and none named gives NoWine with an empty launcher.
    if (!IsWindowsProgram(program)) return read;
    const WINE_LAUNCHER launcher = FindWineLauncher(folder);
    if (launcher.found) return read;
    read.reason =
        launcher.named ? START_FAILURE::EReason::WineNotFound : START_FAILURE::EReason::NoWine;
    if (launcher.named) read.launcher = launcher.name;
    return read;
}

wstringEx StartFailureText(const START_FAILURE& failure) {
    return FailureBoxText("msg.nostart"_sx, failure.program, ReasonText(failure));
}

} // namespace Dunmere
