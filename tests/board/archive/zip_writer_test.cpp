// The host's zip writer: what it writes must open in Info-ZIP's unzip and in libzip, entry for
// entry the files it was given, and it keeps zip's ways (appending, stored entries, its lines).
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include "board/archive/parallel_deflate.h"
#include "board/archive/zip_stream.h"
#include "board/archive/zip_writer.h"
#include "tests/support/door_harness.h"

using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Text that deflates well but not trivially: words drawn at random.
std::string words(size_t bytes, unsigned seed) {
  static const char* kWords[] = {"offline ", "mail ", "packet ", "reader ", "the ", "of ", "conference ",
                                 "message ", "reply\r\n", "sysop ", "node ", "download ", "upload\r\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) s += kWords[rng() % std::size(kWords)];
  s.resize(bytes);
  return s;
}

std::string noise(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

struct ZipRun {
  int status = -1;
  std::string out;
};

// Runs the writer on a command line as the host plans it; `list` is what "-@" reads.
ZipRun zip(const std::vector<std::string>& argv, const std::string& list = {}, board::DeflateOptions options = {}) {
  std::FILE* names = fmemopen(const_cast<char*>(list.data()), list.size() + 1, "r");
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ZipRun r;
  r.status = board::run_zip_writer(argv, names, out, options);
  std::fclose(out);
  std::fclose(names);
  r.out.assign(text, size);
  std::free(text);
  return r;
}

int unzip_test(const fs::path& archive) {
  return system(("unzip -tqq '" + archive.string() + "' >/dev/null 2>&1").c_str());
}

// Every entry of the archive as libzip reads it back (CRCs checked on the way), by name.
std::map<std::string, std::pair<std::string, uint16_t>> read_back(const fs::path& archive) {
  std::map<std::string, std::pair<std::string, uint16_t>> entries;
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(za, nullptr) << "libzip error " << error;
  if (!za) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, zip_uint64_t(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    EXPECT_NE(f, nullptr) << st.name;
    if (!f) continue;
    EXPECT_EQ(zip_fread(f, data.data(), data.size()), zip_int64_t(data.size())) << st.name;
    char extra;
    EXPECT_EQ(zip_fread(f, &extra, 1), 0) << st.name << ": " << zip_strerror(za);  // the CRC is checked at the end
    zip_fclose(f);
    entries[st.name] = {data, st.comp_method};
  }
  zip_close(za);
  return entries;
}

class ZipWriter : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir.path() / "files" / name;
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
    contents[name] = bytes;
    return p;
  }
  TempDir dir;
  std::map<std::string, std::string> contents;
  fs::path archive = dir.path() / "TESTBBS.QWK";
};

TEST_F(ZipWriter, PacksEveryFileSoUnzipAndLibzipReadThemBack) {
  // A file of many slices deflated on several threads, a small text, noise that deflate cannot
  // shrink (stored), and an empty file (stored).
  std::vector<std::string> argv = {"zip", "-j", archive.string()};
  argv.push_back(put("messages.dat", words(3 * 1024 * 1024 + 4321, 1)).string());
  argv.push_back(put("control.dat", "Test Board\r\nTesttown\r\n555-0100\r\nSam Sysop,Chief\r\n0\r\nGeneral\r\n1\r\nGeneral chat\r\n").string());
  argv.push_back(put("attach.bin", noise(100000, 2)).string());
  argv.push_back(put("empty.ndx", "").string());
  board::DeflateOptions options;
  options.slice_bytes = 64 * 1024;
  options.threads = 4;
  ZipRun r = zip(argv, {}, options);
  ASSERT_EQ(r.status, 0) << r.out;

  // One line per file, in the order given, as zip prints them.
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_TRUE(got[0].starts_with("  adding: messages.dat (deflated ")) << got[0];
  EXPECT_TRUE(got[0].ends_with("%)")) << got[0];
  EXPECT_TRUE(got[1].starts_with("  adding: control.dat (deflated ")) << got[1];
  EXPECT_EQ(got[2], "  adding: attach.bin (stored 0%)");
  EXPECT_EQ(got[3], "  adding: empty.ndx (stored 0%)");

  EXPECT_EQ(unzip_test(archive), 0);
  auto entries = read_back(archive);
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& [name, bytes] : contents) {
    ASSERT_TRUE(entries.count(name)) << name;
    EXPECT_EQ(entries[name].first, bytes) << name;
  }
  EXPECT_EQ(entries["messages.dat"].second, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries["attach.bin"].second, ZIP_CM_STORE);
  EXPECT_EQ(entries["empty.ndx"].second, ZIP_CM_STORE);
}

TEST_F(ZipWriter, SlicesCostNoMoreThanAPercentOverOneStream) {
  std::string text = words(2 * 1024 * 1024, 3);
  fs::path p = put("messages.dat", text);
  uLongf one_size = compressBound(uLong(text.size()));
  std::string one(one_size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(one.data()), &one_size, reinterpret_cast<const Bytef*>(text.data()),
                      uLong(text.size()), 6),
            Z_OK);
  int fd = open(p.c_str(), O_RDONLY);
  board::DeflateOptions options;
  options.slice_bytes = 128 * 1024;
  options.threads = 4;
  std::string sliced;
  auto r = board::deflate_parallel(fd, text.size(), [&](const uint8_t* b, size_t n) {
    sliced.append(reinterpret_cast<const char*>(b), n);
    return true;
  }, options);
  close(fd);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()))));
  EXPECT_LE(double(sliced.size()), double(one_size - 6) * 1.01);  // zlib's stream has 6 bytes of frame
}

TEST_F(ZipWriter, AddsToTheArchiveAndReplacesAnEntryOfTheSameName) {
  ASSERT_EQ(zip({"zip", "-j", archive.string(), put("control.dat", "first\r\n").string(),
                 put("messages.dat", words(200000, 4)).string()}).status, 0);
  ZipRun r = zip({"zip", "-j", archive.string(), put("control.dat", words(5000, 5)).string(),
               put("door.id", "DOOR = qwkdoor\r\n").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("updating: control.dat (deflated ")) << r.out;
  EXPECT_NE(r.out.find("\n  adding: door.id ("), std::string::npos) << r.out;
  EXPECT_EQ(unzip_test(archive), 0);
  auto entries = read_back(archive);
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& [name, bytes] : contents) EXPECT_EQ(entries[name].first, bytes) << name;
  // What Info-ZIP's zip adds to it stays readable too.
  fs::path more = put("newfiles.dat", words(3000, 6));
  ASSERT_EQ(system(("zip -jq '" + archive.string() + "' '" + more.string() + "'").c_str()), 0);
  EXPECT_EQ(read_back(archive).size(), 4u);
}

TEST_F(ZipWriter, ReadsTheNamesOfAListAndPassesOverNamesNotThere) {
  std::string list = put("a.ndx", "aaaa").string() + "\n" + (dir.path() / "gone.txt").string() + "\n\n" +
                     put("b.ndx", "bbbb").string() + "\n";
  ZipRun r = zip({"zip", "-j", archive.string(), "-@"}, list);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("zip warning: name not matched: " + (dir.path() / "gone.txt").string()), std::string::npos);
  auto entries = read_back(archive);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["b.ndx"].first, "bbbb");
}

TEST_F(ZipWriter, FailsAsZipDoes) {
  // Nothing to add: no archive is made.
  ZipRun none = zip({"zip", "-j", archive.string(), (dir.path() / "nothing.dat").string()});
  EXPECT_EQ(none.status, 12) << none.out;
  EXPECT_NE(none.out.find("Nothing to do!"), std::string::npos);
  EXPECT_FALSE(fs::exists(archive));
  for (const auto& left : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(left.path().filename().string().starts_with(archive.filename().string())) << left.path();
  // An archive that is no zip file is left as it was.
  write_file(archive, "not a zip file at all, not even close to one");
  ZipRun bad = zip({"zip", "-j", archive.string(), put("control.dat", "x").string()});
  EXPECT_EQ(bad.status, 3) << bad.out;
  EXPECT_EQ(read_file(archive), "not a zip file at all, not even close to one");
}

// Raw deflate of `text` in one stream.
std::string raw_deflate(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

uint32_t crc_of(const std::string& s) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// A new archive written as its entries come: a stored entry whose deflate data had gone out
// before deflate was found not to shrink it, an entry dropped half-written, an empty one, and
// (with the limit lowered) sizes and offsets in ZIP64 records; unzip and libzip read it back.
TEST_F(ZipWriter, ANewArchiveIsWrittenAsItsEntriesCome) {
  const std::string text = words(300000, 7), raw = noise(3 * 1024 * 1024 + 11, 8), packed = raw_deflate(text);
  for (uint64_t zip64_from : {uint64_t(0xFFFFFFFFu), uint64_t(1000)}) {
    SCOPED_TRACE(zip64_from);
    fs::path out = dir.path() / ("stream-" + std::to_string(zip64_from) + ".zip");
    std::string why;
    auto zip = board::ZipStream::create(out, why);
    ASSERT_NE(zip, nullptr) << why;
    zip->zip64_from = zip64_from;
    auto put = [&](const std::string& bytes) {
      for (size_t at = 0; at < bytes.size(); at += 70000)
        ASSERT_TRUE(zip->put(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min<size_t>(70000, bytes.size() - at)));
    };
    ASSERT_TRUE(zip->begin("messages.dat", 1700000000, 0600, text.size()));
    put(packed);
    ASSERT_TRUE(zip->end(false, crc_of(text)));
    ASSERT_TRUE(zip->begin("half.dat", 1700000000, 0600, 4000));
    put(words(2000, 9));
    zip->drop();
    ASSERT_TRUE(zip->begin("attach.bin", 1700000000, 0644, raw.size()));
    put(noise(raw.size() + 5000, 10));  // what deflate made of it: more than the file
    zip->restart();
    put(raw);
    ASSERT_TRUE(zip->end(true, crc_of(raw)));
    ASSERT_TRUE(zip->begin("empty.ndx", 1700000000, 0600, 0));
    ASSERT_TRUE(zip->end(true, 0));
    ASSERT_TRUE(zip->commit()) << zip->error();
    zip.reset();

    EXPECT_EQ(unzip_test(out), 0);
    auto entries = read_back(out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["messages.dat"], std::make_pair(text, uint16_t(ZIP_CM_DEFLATE)));
    EXPECT_EQ(entries["attach.bin"], std::make_pair(raw, uint16_t(ZIP_CM_STORE)));
    EXPECT_EQ(entries["empty.ndx"], std::make_pair(std::string(), uint16_t(ZIP_CM_STORE)));
    const bool zip64 = read_file(out).find(std::string("PK\x06\x06", 4)) != std::string::npos;
    EXPECT_EQ(zip64, zip64_from < 0xFFFFFFFFu);
  }
}

// The small files after a large one are deflated beside it, and still go in in their turn: the
// lines, the entries and their methods are those of the order given.
TEST_F(ZipWriter, SmallFilesAfterALargeOneKeepTheirTurn) {
  std::vector<std::string> argv = {"zip", "-j", archive.string()};
  argv.push_back(put("messages.dat", words(2 * 1024 * 1024 + 99, 11)).string());
  argv.push_back(put("001.ndx", words(40000, 12)).string());
  argv.push_back((dir.path() / "files" / "gone.ndx").string());
  argv.push_back(put("small.bin", noise(5000, 13)).string());
  argv.push_back(put("empty.ndx", "").string());
  argv.push_back(put("control.dat", "Test Board\r\n").string());
  board::DeflateOptions options;
  options.slice_bytes = 64 * 1024;
  options.threads = 4;
  ZipRun r = zip(argv, {}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line.substr(0, line.find(" (")));
  EXPECT_EQ(got, (std::vector<std::string>{"  adding: messages.dat", "  adding: 001.ndx",
                                           "\tzip warning: name not matched: " + (dir.path() / "files" / "gone.ndx").string(),
                                           "  adding: small.bin", "  adding: empty.ndx", "  adding: control.dat"}));
  EXPECT_NE(r.out.find("  adding: small.bin (stored 0%)"), std::string::npos) << r.out;
  EXPECT_EQ(unzip_test(archive), 0);
  auto entries = read_back(archive);
  ASSERT_EQ(entries.size(), contents.size());
  for (const auto& [name, bytes] : contents) EXPECT_EQ(entries[name].first, bytes) << name;
  EXPECT_EQ(entries["001.ndx"].second, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries["small.bin"].second, ZIP_CM_STORE);
  // In the archive too the entries lie in the order given.
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(za, nullptr);
  std::vector<std::string> order;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) order.push_back(zip_get_name(za, zip_uint64_t(i), 0));
  zip_close(za);
  EXPECT_EQ(order, (std::vector<std::string>{"messages.dat", "001.ndx", "small.bin", "empty.ndx", "control.dat"}));
}

}  // namespace
