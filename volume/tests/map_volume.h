// A volume held in memory, for the tests of the services every volume shares: directories and
// files in the order they were added, each file with its bytes, time and meta data, and faults
// to inject (a file that fails after some bytes, short reads, a false size, a directory whose
// enumeration fails as a damaged table would).
#pragma once

#include "volume/vvolume.h"

#include "runtime/exceptions.h"
#include "runtime/strings.h"
#include "runtime/tests/text_helpers.h"
#include "runtime/timestamp.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Dunmere::Testing {

struct MAP_FILE {
    std::string content;
    CTimeStamp time;
    byteEx meta; // a settings record; meaningful when hasMeta
    bool hasMeta = false;
    int64_t reportedSize = -1;       // GetSize gives this when not negative
    uint32_t failAfter = UINT32_MAX; // a read at this position raises vfileExp 7
    uint32_t chunk = UINT32_MAX;     // the most bytes one read gives
    int64_t endsAt = -1;   // when not negative, IsEOF stays false until here, past the bytes
    bool failOpen = false; // opening it raises vfileExp 4
    uint64_t held = 0;     // the memory an open file of it says it holds
};

// What the open files of a volume hold at once, as they say, and the most they held.
struct OPEN_MEMORY {
    void Add(int64_t bytes) {
        std::lock_guard<std::mutex> guard(lock);
        now += bytes;
        most = std::max(most, now);
    }
    std::mutex lock;
    int64_t now = 0, most = 0;
};

// Blocks of the files of a volume that decodes them by blocks of size, as a block-stored file
// does: how often each (file, block) was loaded, an open file holding one block at a time.
struct BLOCK_LOADS {
    void Load(const wstringEx& path, uint64_t block) {
        std::lock_guard<std::mutex> guard(lock);
        ++counts[{Text(path), block}];
    }
    uint32_t size = 0;
    std::mutex lock;
    std::map<std::pair<std::u16string, uint64_t>, int> counts;
};

struct MAP_DIR {
    std::vector<std::pair<wstringEx, std::shared_ptr<MAP_DIR>>> dirs;
    std::vector<std::pair<wstringEx, std::shared_ptr<MAP_FILE>>> files;
    byteEx meta;
    bool hasMeta = false;
    bool failEnum = false; // enumerating it raises regExp 19
};

// A file of the volume: the bytes of a MAP_FILE from a position of its own.
class CMapVFile : public TVFile {
public:
    CMapVFile(std::shared_ptr<const MAP_FILE> data, const wstringEx& path,
              std::shared_ptr<OPEN_MEMORY> memory = nullptr,
              std::shared_ptr<BLOCK_LOADS> blocks = nullptr)
        : _data(std::move(data))
        , _path(path)
        , _memory(std::move(memory))
        , _blocks(std::move(blocks)) {
        if (_memory) _memory->Add(int64_t(_data->held));
    }
    ~CMapVFile() noexcept(false) override {
        if (_memory) _memory->Add(-int64_t(_data->held));
    }

    bool IsOpen() const override { return true; }
    bool IsEOF() override {
        return _pos >= std::max(int64_t(_data->content.size()), _data->endsAt);
    }
    uint32_t Read(void* buffer, uint32_t n) override {
        if (_pos >= int64_t(_data->failAfter) && n > 0)
            throw vfileExp(7, u"CMapVFile::Read - the block cannot be read"_wx);
        int64_t left = std::max<int64_t>(int64_t(_data->content.size()) - _pos, 0);
        uint32_t k = uint32_t(std::min<int64_t>(
            {int64_t(n), left, int64_t(_data->chunk), int64_t(_data->failAfter) - _pos}));
        _data->content.copy(static_cast<char*>(buffer), k, size_t(_pos));
        if (_blocks && _blocks->size > 0 && k > 0) _LoadBlocks(uint64_t(_pos), k);
        _pos += k;
        return k;
    }
    void SeekBegin(const int64_t& offset) override { _pos = offset; }
    void SeekCurrent(const int64_t& delta) override { _pos += delta; }
    void SeekEnd(const int64_t& offset) override { _pos = GetSize() + offset; }
    int64_t Tell() override { return _pos; }
    int64_t GetSize() override {
        return _data->reportedSize >= 0 ? _data->reportedSize : int64_t(_data->content.size());
    }

    TVFile* Clone() override { return new CMapVFile(_data, _path, _memory, _blocks); }
    uint64_t GetHeldMemory() override { return _data->held; }
    CTimeStamp GetTime() override { return _data->time; }
    wstringEx GetPath() override { return _path; }
    wstringEx GetRealPath() override { return u"(memory)"_wx; }

private:
    // The blocks that the n bytes from pos lie in, each loaded unless held.
    void _LoadBlocks(uint64_t pos, uint32_t n) {
        for (uint64_t b = pos / _blocks->size; b <= (pos + n - 1) / _blocks->size; ++b) {
            if (b == _heldBlock) continue;
            _blocks->Load(_path, b);
            _heldBlock = b;
        }
    }

    std::shared_ptr<const MAP_FILE> _data;
    wstringEx _path;
    std::shared_ptr<OPEN_MEMORY> _memory;
    std::shared_ptr<BLOCK_LOADS> _blocks;
    int64_t _pos = 0;
    uint64_t _heldBlock = UINT64_MAX;
};

class CMapVolume : public TVVolume {
public:
    // Where an enumeration of one directory stands.
    class CCookie : public ICookie {
    public:
        size_t next = 0;
    };

    CMapVolume()
        : _root(std::make_shared<MAP_DIR>()) {}
    CMapVolume(std::shared_ptr<MAP_DIR> root, const wstringEx& base)
        : _root(std::move(root))
        , _base(base) {}

    // --- building ---

    // The directory, with the missing ones on the way added.
    MAP_DIR& AddDir(const wstringEx& path) {
        MAP_DIR* dir = _root.get();
        for (const wstringEx& name : Names(path)) {
            MAP_DIR* found = Find(dir->dirs, name).get();
            if (!found) {
                dir->dirs.emplace_back(name, std::make_shared<MAP_DIR>());
                found = dir->dirs.back().second.get();
            }
            dir = found;
        }
        return *dir;
    }
    MAP_FILE& AddFile(const wstringEx& path, const std::string& content,
                      CTimeStamp time = CTimeStamp(1000000000000000)) {
        std::vector<wstringEx> names = Names(path);
        wstringEx leaf = names.back();
        names.pop_back();
        MAP_DIR& dir = AddDir(Join(names));
        dir.files.emplace_back(leaf, std::make_shared<MAP_FILE>());
        MAP_FILE& file = *dir.files.back().second;
        file.content = content;
        file.time = time;
        return file;
    }
    MAP_DIR& Root() { return *_root; }

    // --- the volume ---

    TVVolume* NewEmpty() override { return new CMapVolume(); }
    TVVolume* Clone() override { return new CMapVolume(_root, _base); }
    void Close() override { _loaded = false; }
    bool IsLoaded() const override { return _loaded; }
    wstringEx GetLocation() override { return u"(memory)"_wx; }

    bool IsDirExist(const wstringEx& path) override { return FindDir(path) != nullptr; }
    CVVolHandle OpenDir(const wstringEx& path) override {
        MAP_DIR* dir = FindDir(path);
        if (!dir) throw vvolExp(8, u"CMapVolume::OpenDir - no such directory"_wx);
        std::shared_ptr<MAP_DIR> shared(_root, dir); // lives as long as the root
        return CVVolHandle(new CMapVolume(shared, Full(path) + u"\\"));
    }
    bool EnumDir(CCookieHandle& cookie, wstringEx& name) override {
        return Next(_root->dirs, cookie, name);
    }

    bool IsFileExist(const wstringEx& path) override { return FindFile(path) != nullptr; }
    CVFileHandle OpenFile(const wstringEx& path) override {
        std::shared_ptr<const MAP_FILE> file = File(path);
        if (file->failOpen)
            throw vfileExp(4, u"CMapVolume::OpenFile - the file cannot be opened"_wx);
        return CVFileHandle(new CMapVFile(file, Full(path), openMemory, blocks));
    }
    // What the files opened from this volume object hold (not those of its OpenDir volumes).
    std::shared_ptr<OPEN_MEMORY> openMemory = std::make_shared<OPEN_MEMORY>();
    // Reading only shared data, the volume lets extraction open files ahead when asked to.
    bool CanOpenFilesAhead() const override { return opensAhead; }
    bool opensAhead = false;
    // Files decoded by blocks of blocks->size when not 0, counted there.
    uint32_t GetFileBlockSize() const override { return blocks->size; }
    std::shared_ptr<BLOCK_LOADS> blocks = std::make_shared<BLOCK_LOADS>();
    CTimeStamp GetFileModifyTime(const wstringEx& path) override { return File(path)->time; }
    int64_t GetFileSize(const wstringEx& path) override {
        return int64_t(File(path)->content.size());
    }
    bool EnumFile(CCookieHandle& cookie, wstringEx& name) override {
        return Next(_root->files, cookie, name);
    }

    bool HasMetaData(const wstringEx& path) override {
        if (MAP_FILE* file = FindFile(path)) return file->hasMeta;
        MAP_DIR* dir = FindDir(path);
        return dir && dir->hasMeta;
    }
    CFakeRegistry GetFileMetaData(const wstringEx& path) override {
        MAP_FILE* file = FindFile(path);
        return file && file->hasMeta ? CFakeRegistry(file->meta) : CFakeRegistry::GetEmptyTree();
    }
    CFakeRegistry GetDirMetaData(const wstringEx& path) override {
        MAP_DIR* dir = FindDir(path);
        return dir && dir->hasMeta ? CFakeRegistry(dir->meta) : CFakeRegistry::GetEmptyTree();
    }

    // A volume path's names.
    static std::vector<wstringEx> Names(const wstringEx& path) {
        std::vector<wstringEx> names;
        wstringEx n = IMPL::NormalizeVPattern(path);
        CFieldList fields;
        n.Split(fields, u"\\"_wx);
        for (const FIELD_POS& f : fields) {
            if (f.len > 0) names.push_back(n.substr(f.pos, f.len));
        }
        return names;
    }

private:
    static wstringEx Join(const std::vector<wstringEx>& names) {
        wstringEx path;
        for (const wstringEx& name : names)
            path += (path.empty() ? u""_wx : u"\\"_wx) + name;
        return path;
    }
    template <class T>
    static std::shared_ptr<T>
    Find(const std::vector<std::pair<wstringEx, std::shared_ptr<T>>>& entries,
         const wstringEx& name) {
        for (const auto& entry : entries) {
            if (entry.first.EqualsNoCase(name)) return entry.second;
        }
        return nullptr;
    }
    MAP_DIR* FindDir(const wstringEx& path) const {
        MAP_DIR* dir = _root.get();
        for (const wstringEx& name : Names(path)) {
            if (!(dir = Find(dir->dirs, name).get())) return nullptr;
        }
        return dir;
    }
    std::shared_ptr<MAP_FILE> FindFileEntry(const wstringEx& path) const {
        std::vector<wstringEx> names = Names(path);
        if (names.empty()) return nullptr;
        wstringEx leaf = names.back();
        names.pop_back();
        MAP_DIR* dir = FindDir(Join(names));
        return dir ? Find(dir->files, leaf) : nullptr;
    }
    MAP_FILE* FindFile(const wstringEx& path) const { return FindFileEntry(path).get(); }
    std::shared_ptr<const MAP_FILE> File(const wstringEx& path) const {
        std::shared_ptr<MAP_FILE> file = FindFileEntry(path);
        if (!file) throw vvolExp(11, u"CMapVolume::OpenFile - no such file"_wx);
        return file;
    }
    wstringEx Full(const wstringEx& path) const { return _base + Join(Names(path)); }

    template <class T>
    bool Next(const std::vector<std::pair<wstringEx, std::shared_ptr<T>>>& entries,
              CCookieHandle& cookie, wstringEx& name) {
        if (_root->failEnum)
            throw regExp(19, u"CFakeRegistry::EnumSubkey - failed found specified key"_wx);
        if (!cookie) cookie = CCookieHandle(new CCookie);
        CCookie* at = dynamic_cast<CCookie*>(cookie.Get());
        if (!at) throw vvolExp(9, u"CMapVolume::Enum - foreign cookie"_wx);
        if (at->next >= entries.size()) {
            cookie.Release();
            name.clear();
            return false;
        }
        name = entries[at->next++].first;
        return true;
    }

    std::shared_ptr<MAP_DIR> _root;
    wstringEx _base; // this root's path in the whole volume, ending in "\" (empty for the top)
    bool _loaded = true;
};

} // namespace Dunmere::Testing
