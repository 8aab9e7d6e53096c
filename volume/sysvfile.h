// CSysVFile: an ordinary system file read as a volume file, a thin unbuffered layer over
// CSysFile. A volume kept in a host file reads it through one, and each of its files through a
// clone with a position of its own.
//
// Failures raise the sysfileExp of the underlying CSysFile call unchanged, and: 1 information
// asked of a closed object, 35 information not written to the tree.
#pragma once

#include "volume/vvolume.h"

#include "system/sysfile.h"

#include "runtime/strings.h"
#include "runtime/timestamp.h"

#include <cstdint>

namespace Dunmere {

inline constexpr int32_t kSysVFileTypeId = 1000;

class CSysVFile : public TVFile {
public:
    // Shares the file's handle (and so its position).
    CSysVFile(const CSysFile& file, const wstringEx& volumePath);
    // Opens path for reading. sysfileExp 4.
    CSysVFile(const wstringEx& path, const wstringEx& volumePath);

    bool IsOpen() const override { return _file.IsOpen(); }
    int32_t GetTypeId() const override { return kSysVFileTypeId; }
    const char16_t* GetTypeName() const override { return u"Real System File"; }
    // For the catalog "Summary" (any case): the subkey Summary of the tree, created when
    // missing, gets Type (T_DWORD), Name and Path (T_STRING) and Size (T_QWORD). Other
    // catalogs write nothing. sysfileExp 1, 35.
    void QueryInfo(const CFakeRegistry& info, const wstringEx& catalog) override;

    // At the end when the position is at or past the size.
    bool IsEOF() override { return _file.GetCurrentPos() >= _file.GetSize(); }
    // One read of the file.
    uint32_t Read(void* buffer, uint32_t n) override { return _file.Read(buffer, n); }
    // One read at offset; the position stays.
    uint32_t ReadAt(const int64_t& offset, void* buffer, uint32_t n) override {
        return _file.ReadAt(offset, buffer, n);
    }

    void SeekBegin(const int64_t& offset) override { _file.SeekBegin(offset); }
    void SeekCurrent(const int64_t& delta) override { _file.SeekCurrent(delta); }
    void SeekEnd(const int64_t& offset) override { _file.SeekEnd(offset); }
    int64_t Tell() override { return _file.GetCurrentPos(); }
    int64_t GetSize() override { return _file.GetSize(); }

    // The same file reopened for reading, with the same volume path and its own position at
    // 0. sysfileExp 4.
    CSysVFile* Clone() override;
    // The last-write time.
    CTimeStamp GetTime() override;
    // The volume path, or the real path when it is empty.
    wstringEx GetPath() override;
    // The file's full path.
    wstringEx GetRealPath() override { return _file.GetFileName(); }

    // New objects made by the constructors; the object called on takes no part. The caller
    // owns them.
    virtual CSysVFile* New(const CSysFile& file, const wstringEx& volumePath);
    virtual CSysVFile* New(const wstringEx& path, const wstringEx& volumePath);

private:
    CSysFile _file;
    wstringEx _volumePath;
};

} // namespace Dunmere
