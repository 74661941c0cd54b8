#include "kit/glyph_file.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace kit {

namespace {

// The file: a header, an index sorted by key hash, then the entries, each a
// record followed by its bitmap. Native byte order: the file is only ever
// read by the build that wrote it.
constexpr char kMagic[8] = {'M', 'V', 'X', 'G', 'L', 'Y', 'F', '1'};

struct Header {
  char magic[8];
  uint64_t program;
  uint64_t size;  // of the whole file
  uint32_t count;
  uint32_t reserved;
};

struct IndexEntry {
  uint64_t hash;
  uint32_t offset;
  uint32_t length;
};

struct Record {
  GlyphKey key;
  int32_t left;
  int32_t top;
  uint16_t widthBytes;
  uint16_t height;
  uint32_t check;  // of the record with check 0, then of the bitmap
};

static_assert(sizeof(Header) == 32 && sizeof(IndexEntry) == 16 && sizeof(Record) == 72,
              "the file's parts are written as they stand");

constexpr uint64_t kFnvStart = 1469598103934665603ull;

uint64_t Fnv(uint64_t h, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// A mix of eight bytes at a time: a check of damage, not of intent, and
// quick enough that checking every character taken costs next to nothing.
uint64_t Mix(uint64_t h, const uint8_t* bytes, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, sizeof w);
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  return Fnv(h, bytes + i, n - i);
}

uint64_t HashOf(const GlyphKey& key) { return Mix(kFnvStart, reinterpret_cast<const uint8_t*>(&key), sizeof key); }

uint32_t CheckOf(Record record, const uint8_t* bits) {
  record.check = 0;
  uint64_t h = Mix(kFnvStart, reinterpret_cast<const uint8_t*>(&record), sizeof record);
  h = Mix(h, bits, static_cast<size_t>(record.widthBytes) * record.height);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// The record of an entry of length bytes at entry, when it is whole and
// passes its check.
bool ReadEntry(const uint8_t* entry, size_t length, Record& record) {
  if (length < sizeof record) return false;
  std::memcpy(&record, entry, sizeof record);
  const size_t bits = static_cast<size_t>(record.widthBytes) * record.height;
  return length == sizeof record + bits && record.check == CheckOf(record, entry + sizeof record);
}

// The directory a file is in ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

uint64_t FaceIdentity(const std::string& path) {
  platform::FileStamp stamp;
  if (!platform::StampOf(path.c_str(), stamp)) return 0;
  uint64_t h = Fnv(kFnvStart, reinterpret_cast<const uint8_t*>(path.c_str()), path.size() + 1);
  for (const uint64_t v : {stamp.size, stamp.modified, stamp.inode, stamp.device})
    h = Fnv(h, reinterpret_cast<const uint8_t*>(&v), sizeof v);
  return h == 0 ? 1 : h;
}

void GlyphFile::Open(const std::string& path, uint64_t program) {
  Close();
  if (program == 0 || path.empty()) return;
  path_ = path;
  program_ = program;
}

void GlyphFile::Load() {
  if (loaded_) return;
  loaded_ = true;
  const uint64_t program = program_;
  // Only a file in a directory no one else may write to is read: another
  // user's file could put any bitmap on our pages.
  if (!platform::IsPrivateDirectory(DirectoryOf(path_))) return;
  platform::File file(platform::OpenReadRegular(path_.c_str()));
  if (!file.IsOpen()) return;
  const long long length = platform::FileLength(file.fd());
  if (length < static_cast<long long>(sizeof(Header)) || length > static_cast<long long>(kMaxFileBytes)) return;
  const size_t size = static_cast<size_t>(length);
  std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
  size_t got = 0;
  while (got < size) {
    const long n = platform::Read(file.fd(), data.get() + got, size - got);
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  Header header;
  std::memcpy(&header, data.get(), sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.program != program || header.size != size ||
      header.count > (size - sizeof header) / sizeof(IndexEntry)) {
    return;
  }
  file_ = std::move(data);
  data_ = file_.get();
  size_ = size;
  count_ = header.count;
}

const uint8_t* GlyphFile::FindInFile(const GlyphKey& key, uint64_t hash, StoredGlyph& glyph) const {
  const uint8_t* index = data_ + sizeof(Header);
  const size_t entriesStart = sizeof(Header) + static_cast<size_t>(count_) * sizeof(IndexEntry);
  // The first index entry whose hash is not below hash.
  size_t low = 0, high = count_;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    IndexEntry e;
    std::memcpy(&e, index + mid * sizeof e, sizeof e);
    if (e.hash < hash) low = mid + 1; else high = mid;
  }
  for (size_t i = low; i < count_; ++i) {
    IndexEntry e;
    std::memcpy(&e, index + i * sizeof e, sizeof e);
    if (e.hash != hash) break;
    if (e.offset < entriesStart || e.offset > size_ || e.length > size_ - e.offset) continue;
    const uint8_t* entry = data_ + e.offset;
    Record record;
    if (!ReadEntry(entry, e.length, record)) continue;
    if (std::memcmp(&record.key, &key, sizeof key) != 0) continue;
    glyph.left = record.left;
    glyph.top = record.top;
    glyph.widthBytes = record.widthBytes;
    glyph.height = record.height;
    glyph.bits = entry + sizeof record;
    return entry;
  }
  return nullptr;
}

bool GlyphFile::Find(const GlyphKey& key, StoredGlyph& glyph) {
  if (program_ == 0) return false;
  Load();
  const uint64_t hash = HashOf(key);
  if (data_ != nullptr && FindInFile(key, hash, glyph) != nullptr) return true;
  auto [from, to] = addedIndex_.equal_range(hash);
  for (auto it = from; it != to; ++it) {
    const std::vector<uint8_t>& entry = added_[it->second];
    Record record;
    std::memcpy(&record, entry.data(), sizeof record);
    if (std::memcmp(&record.key, &key, sizeof key) != 0) continue;
    glyph.left = record.left;
    glyph.top = record.top;
    glyph.widthBytes = record.widthBytes;
    glyph.height = record.height;
    glyph.bits = entry.data() + sizeof record;
    return true;
  }
  return false;
}

void GlyphFile::Add(const GlyphKey& key, const StoredGlyph& glyph) {
  if (program_ == 0) return;
  const size_t bits = static_cast<size_t>(glyph.widthBytes) * glyph.height;
  if (bits > kMaxGlyphBytes || addedBytes_ + sizeof(Record) + bits > kMaxFileBytes) return;
  StoredGlyph known;
  if (Find(key, known)) return;
  Record record;
  record.key = key;
  record.left = glyph.left;
  record.top = glyph.top;
  record.widthBytes = glyph.widthBytes;
  record.height = glyph.height;
  record.check = CheckOf(record, glyph.bits);
  std::vector<uint8_t> entry(sizeof record + bits);
  std::memcpy(entry.data(), &record, sizeof record);
  if (bits > 0) std::memcpy(entry.data() + sizeof record, glyph.bits, bits);
  addedIndex_.emplace(HashOf(key), added_.size());
  addedBytes_ += entry.size();
  added_.push_back(std::move(entry));
}

bool GlyphFile::FindFacts(const GlyphKey& key, int32_t& first, int32_t& second) {
  StoredGlyph kept;
  if (key.index < kFactsFrom || !Find(key, kept) || kept.widthBytes != 0 || kept.height != 0) return false;
  first = kept.left;
  second = kept.top;
  return true;
}

void GlyphFile::AddFacts(const GlyphKey& key, int32_t first, int32_t second) {
  if (key.index < kFactsFrom) return;
  StoredGlyph facts;
  facts.left = first;
  facts.top = second;
  Add(key, facts);
}

bool GlyphFile::Save() {
  if (program_ == 0 || added_.empty()) return true;
  Load();
  if (data_ != nullptr && size_ > kSmallFileBytes && addedBytes_ * 16 < size_) return true;
  struct Part {
    uint64_t hash;
    const uint8_t* bytes;
    uint32_t length;
  };
  std::vector<Part> parts;
  size_t total = sizeof(Header);
  auto take = [&](uint64_t hash, const uint8_t* bytes, size_t length) {
    if (total + sizeof(IndexEntry) + length > kMaxFileBytes) return false;
    parts.push_back({hash, bytes, static_cast<uint32_t>(length)});
    total += sizeof(IndexEntry) + length;
    return true;
  };
  // What this run made comes first; the file's entries that lie inside it
  // and were not made again follow while there is room. (Their checks are
  // left to Find: reading every byte of the file would cost more than the
  // run saves. A damaged one is never used, and goes when its character is
  // made again.)
  for (const auto& [hash, at] : addedIndex_) take(hash, added_[at].data(), added_[at].size());
  const size_t entriesStart = sizeof(Header) + static_cast<size_t>(count_) * sizeof(IndexEntry);
  for (uint32_t i = 0; data_ != nullptr && i < count_; ++i) {
    IndexEntry e;
    std::memcpy(&e, data_ + sizeof(Header) + static_cast<size_t>(i) * sizeof e, sizeof e);
    if (e.offset < entriesStart || e.offset > size_ || e.length > size_ - e.offset) continue;
    if (e.length < sizeof(Record) || addedIndex_.count(e.hash) != 0) continue;
    if (!take(e.hash, data_ + e.offset, e.length)) break;
  }
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.hash < b.hash; });

  std::vector<uint8_t> out(total);
  Header header;
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.program = program_;
  header.size = total;
  header.count = static_cast<uint32_t>(parts.size());
  header.reserved = 0;
  std::memcpy(out.data(), &header, sizeof header);
  size_t at = sizeof header + parts.size() * sizeof(IndexEntry);
  for (size_t i = 0; i < parts.size(); ++i) {
    const IndexEntry e{parts[i].hash, static_cast<uint32_t>(at), parts[i].length};
    std::memcpy(out.data() + sizeof header + i * sizeof e, &e, sizeof e);
    std::memcpy(out.data() + at, parts[i].bytes, parts[i].length);
    at += parts[i].length;
  }

  // The first file of this user makes its directory; one that others may
  // write to is left alone.
  const std::string dir = DirectoryOf(path_);
  if (!platform::IsPrivateDirectory(dir) &&
      (!platform::IsMissing(platform::LastError()) || !platform::MakePrivateDirectories(dir) ||
       !platform::IsPrivateDirectory(dir))) {
    return false;
  }
  std::string made;
  platform::File file(platform::CreateUnique(path_ + ".", made));
  if (!file.IsOpen()) return false;
  size_t written = 0;
  while (written < out.size()) {
    const long n = platform::Write(file.fd(), out.data() + written, out.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  file.Reset();
  if (written != out.size() || !platform::Rename(made.c_str(), path_.c_str())) {
    platform::Remove(made.c_str());
    return false;
  }
  return true;
}

void GlyphFile::Close() {
  file_.reset();
  loaded_ = false;
  data_ = nullptr;
  size_ = 0;
  count_ = 0;
  program_ = 0;
  path_.clear();
  added_.clear();
  addedIndex_.clear();
  addedBytes_ = 0;
}

}  // namespace kit
