// Starting the game of a folder after a switch, and what the player is told when it cannot
// start. On Linux the game, a Windows program, is run by Wine's launcher: a machine without
// Wine, or a WINE variable that names a program that is not there, is an ordinary state of a
// player's machine, said in a box of the language pack with what to do about it, and so is
// any other failure of the start, with the system's reason. The program goes on either way.
#pragma once

#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

class ISwitchUI;
class procExp;

// Why the game did not start.
struct START_FAILURE {
    enum class EReason {
        NoWine,       // a Windows program, and no "wine" in PATH
        WineNotFound, // a Windows program, and $WINE names a program that is not there
        System,       // the system refused the start: error
    };
    wstringEx program; // the game's program
    EReason reason = EReason::System;
    wstringEx launcher; // $WINE, for WineNotFound
    uint32_t error = 0; // the system's error number, for System
    bool operator==(const START_FAILURE&) const = default;
};

// Starts the folder's game with the folder as its working folder and waits until it is
// ready: true then; false, after "msg.invpath", when the folder or its game is missing, and
// after the UI's start error when it could not be started.
bool StartGame(const wstringEx& folder, ISwitchUI& ui);

// Why starting program in folder failed with failure (CProcess::Create's), Wine's launcher
// judged as the start looks for it.
START_FAILURE ReadStartFailure(const wstringEx& program, const wstringEx& folder,
                               const procExp& failure);

// The message of the box "msg.nostart": the pack's description with the program and the
// reason in its two "%s" ("why.nowine"; "why.winemissing" with the launcher in its "%s";
// "why.other" with the system's text of the error and its number).
wstringEx StartFailureText(const START_FAILURE& failure);

} // namespace Dunmere
