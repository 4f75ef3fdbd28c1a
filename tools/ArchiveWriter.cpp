/*
 * Builds a zip archive in memory with libzip from named byte buffers and can scramble the finished
 * bytes. The archive is opened on an empty, growable buffer source that is kept alive past
 * zip_close; each member is added with deflate at level 9 and a fixed time stamp, and after
 * zip_close the buffer is reopened and read back whole into the returned vector. Every libzip
 * failure ends in a std::runtime_error that carries libzip's message, and the archive is discarded
 * so that nothing is left open.
 */
#include "ArchiveWriter.h"

#include "ArchiveScramble.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace velmora {

namespace {

constexpr time_t ArchiveTime = 315532800;  // 1980-01-01, the earliest time a zip entry can hold

// The message is built before zip_error_fini releases what the error holds, because
// zip_error_strerror's text belongs to the error.
[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  std::string message = what + ": " + zip_error_strerror(error);
  zip_error_fini(error);
  throw std::runtime_error(message);
}

}  // namespace

std::vector<uint8_t> WriteArchive(const std::vector<ArchiveMember>& members, bool scramble) {
  zip_error_t error;
  zip_error_init(&error);
  // A null buffer of size 0 gives an empty source that grows as zip_close writes into it.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) fail("cannot create archive buffer", &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer);
    fail("cannot open archive buffer", &error);
  }
  // The buffer must outlive zip_close, which writes the finished archive into it.
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);

  for (const ArchiveMember& member : members) {
    // zip_source_buffer does not copy the data, so member.bytes must stay alive until zip_close;
    // the caller's const reference keeps it alive for this whole call.
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    // When zip_file_add fails, the source still belongs to this code, which is why it is freed
    // here; on success the archive owns it.
    zip_int64_t index = source ? zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      std::string message = "cannot add " + member.name + ": " + zip_strerror(archive);
      zip_discard(archive);
      throw std::runtime_error(message);
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    // A fixed time stamp keeps archives of the same files byte-for-byte identical.
    zip_file_set_mtime(archive, zip_uint64_t(index), ArchiveTime, 0);
  }
  if (zip_close(archive) < 0) {
    std::string message = std::string("cannot write archive: ") + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(message);
  }

  std::vector<uint8_t> bytes;
  zip_stat_t stat;
  // The buffer now holds the written archive; reopening it reads from its start.
  if (zip_source_open(buffer) < 0) fail("cannot read archive buffer", zip_source_error(buffer));
  if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
    bytes.resize(stat.size);
    zip_int64_t got = bytes.empty() ? 0 : zip_source_read(buffer, bytes.data(), bytes.size());
    // A size that cannot be read, or a short read, leaves bytes empty, so the check below throws
    // rather than return part of an archive.
    if (got < 0 || zip_uint64_t(got) != stat.size) bytes.clear();
  }
  zip_source_close(buffer);
  if (bytes.empty()) throw std::runtime_error("cannot read the written archive");
  if (scramble) ArchiveScramble::Scramble(bytes);
  return bytes;
}

}  // namespace velmora
