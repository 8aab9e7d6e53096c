// What the file-system and page tests share: the library's log records kept for a scope, a
// handler registered with the toolkit's file system for a scope, and the whole of a stream.
#pragma once

#include "runtime/log.h"
#include "runtime/strings.h"
#include "runtime/wxbridge.h"

#include <wx/filesys.h>
#include <wx/stream.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Dunmere::Testing {

struct LOG_ENTRY {
    std::u16string channel, text;
};

// Installs a logger that keeps every record while the object lives.
class CLogCapture {
public:
    CLogCapture()
        : _sink(std::make_shared<CSink>())
        , _logger(std::make_shared<CLogger>(LOG_LEVEL_TRACE, 4096)) {
        _logger->AddSink(_sink);
        IMPL::InstallLogger(_logger);
    }
    ~CLogCapture() { IMPL::InstallLogger(nullptr); }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    std::vector<LOG_ENTRY> Entries() const {
        std::lock_guard lock(_sink->mutex);
        return _sink->entries;
    }

private:
    struct CSink : ILogSink {
        bool Write(CTimeStamp, int32_t, const wstringEx& channel, const wstringEx& text) override {
            std::lock_guard lock(mutex);
            entries.push_back({std::u16string(channel.data(), channel.size()),
                               std::u16string(text.data(), text.size())});
            return true;
        }
        void Flush() override {}
        void OnLoggingThreadEnd() override {}
        std::mutex mutex;
        std::vector<LOG_ENTRY> entries;
    };
    std::shared_ptr<CSink> _sink;
    std::shared_ptr<CLogger> _logger;
};

// The handler is one of the toolkit's file-system handlers while the object lives.
template <class Handler>
class CRegisteredHandler {
public:
    CRegisteredHandler()
        : _handler(new Handler) {
        wxFileSystem::AddHandler(_handler);
    }
    ~CRegisteredHandler() { delete wxFileSystem::RemoveHandler(_handler); }
    CRegisteredHandler(const CRegisteredHandler&) = delete;
    CRegisteredHandler& operator=(const CRegisteredHandler&) = delete;

    Handler& operator*() const { return *_handler; }
    Handler* operator->() const { return _handler; }

private:
    Handler* _handler;
};

// The stream's bytes from its position to its end.
inline std::string ReadAll(wxInputStream& stream) {
    std::string bytes;
    char buffer[1000];
    do {
        stream.Read(buffer, sizeof buffer);
        bytes.append(buffer, stream.LastRead());
    } while (stream.LastRead() > 0);
    return bytes;
}

inline std::u16string U16(const wxString& text) {
    wstringEx wide = FromWxString(text);
    return std::u16string(wide.data(), wide.size());
}

} // namespace Dunmere::Testing
