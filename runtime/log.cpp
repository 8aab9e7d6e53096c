#include "runtime/log.h"

#include "runtime/exceptions.h"
#include "runtime/thread.h"

#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <utility>

namespace Dunmere {

namespace IMPL {

// A bounded queue from any number of producers to one consumer. A record the consumer took
// stays in flight until it reports it handled, so that a queue found idle has handled every
// record pushed before.
template <class T>
class CMessageQueue {
public:
    explicit CMessageQueue(uint32_t capacity)
        : _capacity(capacity) {}
    virtual ~CMessageQueue() = default;
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Appends record, waiting while the queue is full; a closed queue drops it.
    void Push(T record) {
        std::unique_lock lock(_mutex);
        _notFull.wait(lock, [&] { return _closed || _records.size() < _capacity; });
        if (_closed) return;
        _records.push_back(std::move(record));
        _notEmpty.notify_one();
    }

    // Takes the oldest record, waiting while there is none; false once the queue is closed.
    bool Pop(T& record) {
        std::unique_lock lock(_mutex);
        _notEmpty.wait(lock, [&] { return _closed || !_records.empty(); });
        if (_closed) return false;
        record = std::move(_records.front());
        _records.pop_front();
        ++_inFlight;
        _notFull.notify_one();
        return true;
    }

    // The record Pop gave last has been handled.
    void Done() {
        std::lock_guard lock(_mutex);
        if (_inFlight > 0) --_inFlight;
        if (_inFlight == 0 && _records.empty()) _idle.notify_all();
    }

    // Returns when nothing is queued or in flight, or the queue was closed.
    void WaitIdle() {
        std::unique_lock lock(_mutex);
        _idle.wait(lock, [&] { return _closed || (_records.empty() && _inFlight == 0); });
    }

    // Drops what is queued and lets every waiter go; later pushes are dropped. The consumer
    // closes the queue when it ends, so that nobody waits for it in vain.
    void Close() {
        std::lock_guard lock(_mutex);
        _closed = true;
        _records.clear();
        _inFlight = 0;
        _notFull.notify_all();
        _notEmpty.notify_all();
        _idle.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _notFull, _notEmpty, _idle;
    std::deque<T> _records;
    uint32_t _capacity;
    uint32_t _inFlight = 0;
    bool _closed = false;
};

// Drains the queue of one logger into its sinks.
class CLoggingThread : public TThread {
public:
    CLoggingThread(CLogger& logger, uint32_t capacity)
        : _logger(logger)
        , _queue(capacity) {
        try {
            SetPriority(THREAD_PRIORITY_HIGHEST);
        } catch (const threadExp&) {
            // The system may refuse to raise a thread above its process (an unprivileged
            // user); the records are the same at any priority.
        }
    }

    void Push(LOG_RECORD record) { _queue.Push(std::move(record)); }
    void WaitDrained() { _queue.WaitIdle(); }

    // Run waits on the queue rather than on the stop flag: the stop record wakes it, after
    // every record queued before it.
    bool TryStop() override {
        TThread::TryStop();
        LOG_RECORD stop;
        stop.stop = 1;
        _queue.Push(std::move(stop));
        return false;
    }

protected:
    int32_t Run() override {
        LOG_RECORD record;
        while (_queue.Pop(record)) {
            CDone done(_queue);
            if (record.stop) return 0;
            _logger._WriteToSinks(record.time, record.level, record.channel, record.text);
        }
        return 0;
    }

    bool OnRunException() override {
        _queue.Close();
        return true;
    }

    void OnAfterRun() override {
        _queue.Close();
        try {
            CLockGuard guard(_logger._sinkLock);
            try {
                if (_logger._mainSink) _logger._mainSink->Flush();
            } catch (...) {
            }
            for (const CLogSinkPtr& sink : _logger._sinks) {
                try {
                    sink->OnLoggingThreadEnd();
                } catch (...) {
                }
            }
        } catch (...) {
        }
    }

private:
    class CDone {
    public:
        explicit CDone(CMessageQueue<LOG_RECORD>& queue)
            : _queue(queue) {}
        ~CDone() { _queue.Done(); }
        CDone(const CDone&) = delete;
        CDone& operator=(const CDone&) = delete;

    private:
        CMessageQueue<LOG_RECORD>& _queue;
    };

    CLogger& _logger;
    CMessageQueue<LOG_RECORD> _queue;
};

} // namespace IMPL

// --- CLogger ----------------------------------------------------------------------------------

CLogger::CLogger(int32_t threshold, uint32_t maxLength)
    : _maxLength(maxLength)
    , _threshold(threshold) {}

CLogger::~CLogger() {
    SetThreaded(false, 2147483647);
    Flush();
}

void CLogger::AddSink(CLogSinkPtr sink) {
    if (!sink) return;
    CLockGuard guard(_lock);
    CLockGuard sinks(_sinkLock);
    _sinks.push_back(std::move(sink));
}

void CLogger::SetMainSink(CLogSinkPtr sink) {
    CLockGuard guard(_lock);
    CLockGuard sinks(_sinkLock);
    _mainSink = std::move(sink);
}

bool CLogger::Accepts(int32_t level) const {
    CLockGuard guard(_lock);
    return _threshold <= level && !_sinks.empty();
}

void CLogger::Write(int32_t level, const wstringEx& channel, const wstringEx& text) noexcept {
    try {
        CLockGuard guard(_lock);
        CTimeStamp time = CTimeStamp::Now();
        if (!_thread) {
            _WriteToSinks(time, level, channel, text);
            return;
        }
        IMPL::LOG_RECORD record{0, time, level, channel, text};
        // The caller's views may be gone by the time the record is written.
        record.channel.detach();
        record.text.detach();
        _thread->Push(std::move(record));
    } catch (...) {
    }
}

void CLogger::Flush() noexcept {
    try {
        CLockGuard guard(_lock);
        if (_thread) _thread->WaitDrained();
        CLockGuard sinks(_sinkLock);
        for (const CLogSinkPtr& sink : _sinks) {
            try {
                sink->Flush();
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

bool CLogger::SetThreaded(bool on, uint32_t capacity) noexcept {
    try {
        CLockGuard guard(_lock);
        if (on == (_thread != nullptr)) return true;
        if (!on) {
            _StopThread();
            return true;
        }
        if (capacity == 0) return false;
        IMPL::CLoggingThread* thread = nullptr;
        try {
            thread = new IMPL::CLoggingThread(*this, capacity);
            thread->Start();
        } catch (...) {
            try {
                delete thread; // never started: it ends without running
            } catch (...) {
            }
            return false;
        }
        _thread = thread;
        return true;
    } catch (...) {
        return false;
    }
}

void CLogger::_StopThread() noexcept {
    IMPL::CLoggingThread* thread = std::exchange(_thread, nullptr);
    try {
        if (!thread->TryStop()) thread->Wait();
    } catch (...) {
    }
    try {
        delete thread;
    } catch (...) {
    }
}

void CLogger::_WriteToSinks(CTimeStamp time, int32_t level, const wstringEx& channel,
                            const wstringEx& text) noexcept {
    try {
        CLockGuard guard(_sinkLock);
        if (_mainSink) {
            bool goOn = true;
            try {
                goOn = _mainSink->Write(time, level, channel, text);
            } catch (...) {
            }
            if (!goOn) return;
        }
        for (const CLogSinkPtr& sink : _sinks) {
            try {
                sink->Write(time, level, channel, text);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

// --- the front end ----------------------------------------------------------------------------

namespace {

// Constant-initialized, so usable from any static initialization and gone only after every
// dynamically initialized object.
constinit CRecursiveLock g_loggerLock;
constinit std::shared_ptr<CLogger> g_logger;

// The installed logger when it would write a record of this level; under g_loggerLock.
CLogger* Accepting(int32_t level) {
    CLogger* logger = g_logger.get();
    return logger && logger->Accepts(level) ? logger : nullptr;
}

void Hand(CLogger& logger, int32_t level, const wstringEx& channel, const wstringEx& text) {
    logger.Write(level, channel, text);
    if (level == LOG_LEVEL_FATAL) logger.Flush();
}

void LogFormatted(int32_t level, const char16_t* channel, const char16_t* format,
                  va_list args) noexcept {
    try {
        CLockGuard guard(g_loggerLock);
        if (CLogger* logger = Accepting(level)) {
            wstringEx text;
            text.FormatV(logger->GetMaxLength(), format, args);
            Hand(*logger, level, wstringEx(channel), text);
        }
    } catch (...) {
    }
}

} // namespace

void LogTraceF(const char16_t* channel, const char16_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LogFormatted(LOG_LEVEL_TRACE, channel, format, args);
    va_end(args);
}

void LogFatalF(const char16_t* channel, const char16_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LogFormatted(LOG_LEVEL_FATAL, channel, format, args);
    va_end(args);
}

void LogFatal(const wstringEx& channel, const wstringEx& text) noexcept {
    try {
        CLockGuard guard(g_loggerLock);
        if (CLogger* logger = Accepting(LOG_LEVEL_FATAL))
            Hand(*logger, LOG_LEVEL_FATAL, channel, text);
    } catch (...) {
    }
}

void FlushLog() noexcept {
    try {
        CLockGuard guard(g_loggerLock);
        if (g_logger) g_logger->Flush();
    } catch (...) {
    }
}

namespace IMPL {

std::shared_ptr<CLogger> InstallLogger(std::shared_ptr<CLogger> logger) noexcept {
    try {
        CLockGuard guard(g_loggerLock);
        g_logger.swap(logger);
    } catch (...) {
    }
    return logger;
}

} // namespace IMPL

} // namespace Dunmere
