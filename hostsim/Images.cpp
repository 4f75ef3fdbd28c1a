#include "Images.h"

#include "FileWriters.h"
#include "RegularFile.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <type_traits>
#include <vector>

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// Files are read and written in bands of about this many bytes of the file's values.
constexpr size_t BandBytes = size_t(4) << 20;

// The first of the library's messages, which says what went wrong first; those after it follow
// from it.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "the image library gives no reason" : line;
}

// The system's text for an error number (strerror's, without its shared buffer).
std::string SystemReason(int code) { return std::error_code(code, std::generic_category()).message(); }

// Bands start and end on whole multiples of 64 rows where they hold that many: the libraries
// compress whole strips and chunks of rows (TIFF's strips, EXR's chunks, powers of two up to 64)
// on several threads, and a band that ends inside one sends them to a path row by row.
A_long RowsPerBand(A_long width, int channels, size_t valueBytes) {
  constexpr size_t Aligned = 64;
  const size_t row = size_t(width) * size_t(channels) * valueBytes;
  const size_t rows = std::clamp<size_t>(row ? BandBytes / row : 1, 1, size_t(World::MaxSide));
  return A_long(rows < Aligned ? rows : rows - rows % Aligned);
}

// ---- reading ---------------------------------------------------------------------------------

// The world's value of one value of the file, read in the world's own type: 16-bit values from
// the file's full range to the host's 0 to 32768.
template <class V>
V WorldValue(V v) {
  if constexpr (std::is_same_v<V, uint16_t>)
    return uint16_t((uint32_t(v) * 32768u + 32767u) / 65535u);
  else
    return v;
}

template <class V>
constexpr V Opaque() {
  if constexpr (std::is_same_v<V, uint8_t>)
    return 255;
  else if constexpr (std::is_same_v<V, uint16_t>)
    return 32768;
  else
    return 1.0f;
}

// Rows of file values (channels per pixel, packed) into the world's rows from y on: A, R, G, B,
// grey as grey colour, opaque without alpha.
template <class V>
void Decode(const V* band, A_long rows, A_long width, int channels, int alpha, World& world, A_long y) {
  const bool grey = channels < 3;
  for (A_long r = 0; r < rows; ++r) {
    uint8_t* out = world.row(y + r);
    const V* in = band + size_t(r) * size_t(width) * size_t(channels);
    for (A_long x = 0; x < width; ++x, in += channels, out += 4 * sizeof(V)) {
      const V pixel[4] = {alpha >= 0 ? WorldValue(in[alpha]) : Opaque<V>(), WorldValue(in[0]),
                          WorldValue(in[grey ? 0 : 1]), WorldValue(in[grey ? 0 : 2])};
      std::memcpy(out, pixel, sizeof pixel);
    }
  }
}

template <class V>
std::unique_ptr<World> ReadInto(OIIO::ImageInput& in, const std::string& path, int bpc, std::string& error) {
  const OIIO::ImageSpec spec = in.spec();
  const int channels = spec.nchannels;
  const int alpha = spec.alpha_channel >= 0 && spec.alpha_channel < channels ? spec.alpha_channel
                    : channels == 2 || channels >= 4                         ? channels - 1
                                                                             : -1;
  const OIIO::TypeDesc type = bpc == 8    ? OIIO::TypeDesc::UINT8
                              : bpc == 16 ? OIIO::TypeDesc::UINT16
                                          : OIIO::TypeDesc::FLOAT;
  auto world = std::make_unique<World>(spec.width, spec.height, bpc);
  // A tiled file is read a row of tiles at a time: its rows are only read as whole tiles.
  const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
  A_long band = RowsPerBand(spec.width, channels, sizeof(V));
  if (tiled) band = std::max<A_long>(spec.tile_height, band - band % spec.tile_height);
  std::vector<V> values(size_t(std::min(band, A_long(spec.height))) * size_t(spec.width) * size_t(channels));
  for (A_long y = 0; y < spec.height; y += band) {
    const A_long rows = std::min(band, A_long(spec.height) - y);
    // Rows are numbered from the top of the data window, which need not start at 0.
    const int top = spec.y + y, bottom = spec.y + y + rows;
    const bool read = tiled ? in.read_tiles(0, 0, spec.x, spec.x + spec.width, top, bottom, spec.z, spec.z + 1, 0,
                                            channels, type, values.data())
                            : in.read_scanlines(0, 0, top, bottom, spec.z, 0, channels, type, values.data());
    // Decoders that meet the end of a truncated file may fill the rest and say so only by a
    // warning: any message at all refuses the file.
    if (!read || in.has_error()) {
      error = "cannot read " + path + ": " + FirstLine(in.geterror());
      return nullptr;
    }
    Decode(values.data(), rows, spec.width, channels, alpha, *world, y);
  }
  if (!in.close() || in.has_error()) {
    error = "cannot read " + path + ": " + FirstLine(in.geterror());
    return nullptr;
  }
  return world;
}

// ---- writing ---------------------------------------------------------------------------------

// The file type a format keeps a world's depth in.
OIIO::TypeDesc FileType(const std::string& format, int bpc) {
  if (format == "openexr") return bpc == 32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
  if (format == "hdr") return OIIO::TypeDesc::FLOAT;
  if (format == "tiff")
    return bpc == 8 ? OIIO::TypeDesc::UINT8 : bpc == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
  if (format == "png") return bpc == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
  return OIIO::TypeDesc::UINT8;
}

// One world value as a fraction of its full scale, and that fraction as the file's value T:
// integers rounded from the fraction clamped to 0..1, floats as they are. (The image library
// turns floats into half floats where the file holds those.)
template <class T, class V>
T FileValue(V v) {
  double unit;
  if constexpr (std::is_same_v<V, uint8_t>)
    unit = v / 255.0;
  else if constexpr (std::is_same_v<V, uint16_t>)
    unit = v / 32768.0;
  else
    unit = v;
  if constexpr (std::is_same_v<T, float>)
    return float(unit);
  else
    return T(std::lround(std::clamp(unit, 0.0, 1.0) * double(std::numeric_limits<T>::max())));
}

// The file's rows from y on: R, G, B (A) from the world's A, R, G, B. Integer worlds go through a
// table of every value they can hold.
template <class T, class V>
class Encoder {
public:
  Encoder() {
    if constexpr (!std::is_same_v<V, float>) {
      table.resize(size_t(std::numeric_limits<V>::max()) + 1);
      for (size_t v = 0; v < table.size(); ++v) table[v] = FileValue<T>(V(v));
    }
  }

  void rows(const World& world, A_long y, A_long count, int channels, T* out) const {
    static const int fromWorld[4] = {1, 2, 3, 0};
    for (A_long r = 0; r < count; ++r) {
      const uint8_t* row = world.row(y + r);
      for (A_long x = 0; x < world.width(); ++x, row += 4 * sizeof(V)) {
        V pixel[4];
        std::memcpy(pixel, row, sizeof pixel);
        for (int c = 0; c < channels; ++c) *out++ = value(pixel[fromWorld[c]]);
      }
    }
  }

private:
  T value(V v) const {
    if constexpr (std::is_same_v<V, float>)
      return FileValue<T>(v);
    else
      return table[v];
  }
  std::vector<T> table;
};

template <class T, class V>
bool WriteRows(OIIO::ImageOutput& out, const World& world, int channels, OIIO::TypeDesc dataType) {
  const Encoder<T, V> encoder;
  const A_long band = RowsPerBand(world.width(), channels, sizeof(T));
  std::vector<T> values(size_t(std::min(band, world.height())) * size_t(world.width()) * size_t(channels));
  for (A_long y = 0; y < world.height(); y += band) {
    const A_long rows = std::min(band, world.height() - y);
    encoder.rows(world, y, rows, channels, values.data());
    if (!out.write_scanlines(y, y + rows, 0, dataType, values.data())) return false;
  }
  return true;
}

// Calls write.template operator()<T, V>() with T the file's value type and V the world's.
template <class Write>
bool WithValueTypes(OIIO::TypeDesc fileType, int bpc, const Write& write) {
  const auto withWorld = [&]<class T>() {
    if (bpc == 8) return write.template operator()<T, uint8_t>();
    if (bpc == 16) return write.template operator()<T, uint16_t>();
    return write.template operator()<T, float>();
  };
  if (fileType == OIIO::TypeDesc::UINT8) return withWorld.template operator()<uint8_t>();
  if (fileType == OIIO::TypeDesc::UINT16) return withWorld.template operator()<uint16_t>();
  return withWorld.template operator()<float>();
}

// The formats the host writes itself (FileWriters.h) rather than the image library. TIFF files
// whose values pass 4 GB stay the library's, which makes them BigTIFF; so do empty images, which
// the library refuses.
bool WrittenByTheHost(const std::string& format, OIIO::TypeDesc fileType, const World& world, int channels) {
  if (world.width() < 1 || world.height() < 1) return false;
  const uint64_t bytes = uint64_t(world.width()) * uint64_t(world.height()) * uint64_t(channels) * fileType.size();
  if (format == "tiff") return bytes <= UINT32_MAX - (uint64_t(1) << 24);
  return format == "png" || format == "openexr";
}

template <class T, class V>
bool WriteOwn(const std::string& format, bool half, const World& world, int channels, const std::string& path,
              std::string& why) {
  const Encoder<T, V> encoder;
  const files::RowSource<T> rows = [&](A_long y, A_long count, T* out) {
    encoder.rows(world, y, count, channels, out);
  };
  const files::Picture picture{world.width(), world.height(), channels};
  if (format == "tiff") return files::WriteTiff(path, picture, rows, why);
  // The other formats the host writes take floats for EXR, integers for PNG.
  if constexpr (std::is_same_v<T, float>)
    return files::WriteExr(path, picture, half, rows, why);
  else
    return files::WritePng(path, picture, rows, why);
}

// Temporary files of the writes in progress, so that a process ending on a signal can remove them.
struct Temporaries {
  std::mutex mutex;
  std::set<std::string> names;
  bool abandoned = false;
};

Temporaries& Pending() {
  static Temporaries pending;
  return pending;
}

// A new empty file beside a target, under a hidden name that no image name takes: no extension
// of an image format, so that no output pattern or glob of images matches it, and the writer is
// told its format instead of finding it from the name. Removed unless it is renamed over the
// target.
class TemporaryFile {
public:
  // False with the system's reason when the folder does not take it.
  bool create(const fs::path& target, std::string& why) {
    static std::atomic<unsigned> s_next{0};
    Temporaries& pending = Pending();
    std::lock_guard lock(pending.mutex);
    if (pending.abandoned) {
      why = "the render was interrupted";
      return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = target;
      candidate.replace_filename("." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                                 std::to_string(s_next++) + ".part");
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        why = SystemReason(errno);
        return false;
      }
      ::close(fd);
      name = candidate.string();
      pending.names.insert(name);
      return true;
    }
    why = "no free temporary name beside it";
    return false;
  }

  // The file becomes the target, with the permissions of the file it replaces; false with the
  // reason when it cannot.
  bool commit(const fs::path& target, std::string& why) {
    Temporaries& pending = Pending();
    std::lock_guard lock(pending.mutex);
    if (pending.abandoned) {
      why = "the render was interrupted";
      return false;
    }
    struct stat replaced;
    if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::chmod(name.c_str(), replaced.st_mode & 07777) != 0) {
      why = SystemReason(errno);
      return false;
    }
    if (std::rename(name.c_str(), target.c_str()) != 0) {
      why = SystemReason(errno);
      return false;
    }
    pending.names.erase(name);
    name.clear();
    return true;
  }

  // Removes the file; false, with what the user needs to know, when it stays (a folder that no
  // longer lets files be removed).
  bool remove(std::string& note) {
    if (name.empty()) return true;
    Temporaries& pending = Pending();
    std::lock_guard lock(pending.mutex);
    // Once abandoned, it is gone already (and the name might be another file's by now).
    const bool ours = pending.names.erase(name) > 0;
    const std::string removed = std::move(name);
    name.clear();
    if (!ours || ::unlink(removed.c_str()) == 0 || errno == ENOENT) return true;
    note = "its temporary file " + removed + " is left behind: " + SystemReason(errno);
    return false;
  }

  const std::string& path() const { return name; }

  ~TemporaryFile() {
    std::string ignored;
    remove(ignored);
  }

private:
  std::string name;
};

// The folder a file of this path goes into.
fs::path FolderOf(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The file an output name stands for: the target of a symbolic link (of a chain of them), which is
// written over in place of the link; the name itself otherwise. False with the system's reason
// for a chain that does not end.
bool Destination(const std::string& path, fs::path& file, std::string& why) {
  file = path;
  // As many links as the system follows in a path.
  for (int links = 0; links < 40; ++links) {
    struct stat info;
    if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::error_code error;
    const fs::path link = fs::read_symlink(file, error);
    if (error) {
      why = error.message();
      return false;
    }
    file = link.is_absolute() ? link : file.parent_path() / link;
  }
  why = SystemReason(ELOOP);
  return false;
}

// libpng prints its errors on standard error before the reader hears of them (the reader's
// handler returns to it, and libpng then prints and gives up); the reader's error tells them
// instead, so standard error points at nothing while a file is decoded.
class QuietDecoder {
public:
  QuietDecoder() {
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    const int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && none >= 0) dup2(none, STDERR_FILENO);
    if (none >= 0) close(none);
  }
  ~QuietDecoder() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  QuietDecoder(const QuietDecoder&) = delete;
  QuietDecoder& operator=(const QuietDecoder&) = delete;

private:
  int saved = -1;
};

}  // namespace

std::unique_ptr<World> ReadImage(const std::string& path, int bpc, std::string& error) {
  if (bpc != 8 && bpc != 16 && bpc != 32) {
    error = "a world has 8, 16 or 32 bits per channel";
    return nullptr;
  }
  // The image library opens the file by its name and probes it: a FIFO would keep it waiting and
  // /dev/zero reading for ever. Only a regular file is handed to it.
  if (const std::string kind = velmora::NotRegularFile(path); !kind.empty()) {
    error = "cannot read " + path + ": " + kind;
    return nullptr;
  }
  QuietDecoder quiet;
  OIIO::ImageSpec config;
  // Straight colour as stored: no premultiplication on the way in.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    error = "cannot read " + path + ": " + FirstLine(OIIO::geterror());
    return nullptr;
  }
  if (in->has_error()) {
    error = "cannot read " + path + ": " + FirstLine(in->geterror());
    return nullptr;
  }
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.width < 1 || spec.height < 1 || spec.width > World::MaxSide || spec.height > World::MaxSide) {
    error = path + " is " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
            " pixels; the host takes images of 1 to " + std::to_string(World::MaxSide) + " pixels a side";
    return nullptr;
  }
  if (spec.depth != 1) {
    error = path + " is a volume of " + std::to_string(spec.depth) + " images; the host takes flat images";
    return nullptr;
  }
  if (spec.nchannels < 1) {
    error = path + " has no channels";
    return nullptr;
  }
  switch (bpc) {
    case 8: return ReadInto<uint8_t>(*in, path, bpc, error);
    case 16: return ReadInto<uint16_t>(*in, path, bpc, error);
    default: return ReadInto<float>(*in, path, bpc, error);
  }
}

bool CheckImageOutput(const std::string& path, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = "cannot write " + path + ": " + why;
    return false;
  };
  const std::string extension = fs::path(path).extension().string();
  if (extension.empty()) return fail("its name has no extension to choose an image format by");
  if (!OIIO::ImageOutput::create(path)) {
    OIIO::geterror();  // the library's own message names no reason a user could act on
    return fail("no image format is written with the extension " + extension);
  }
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return fail(SystemReason(EISDIR));
  fs::path file;
  std::string why;
  if (!Destination(path, file, why)) return fail(why);
  const fs::path folder = FolderOf(file);
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return fail(SystemReason(errno));
  if (!S_ISDIR(info.st_mode)) return fail(SystemReason(ENOTDIR));
  // As the process's own rights decide, capabilities included: a folder of no write permission
  // still takes files from a process that may override permissions.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail(SystemReason(errno));
  return true;
}

bool WriteImage(const World& world, const std::string& path, std::string& error) {
  TemporaryFile temporary;
  auto fail = [&](const std::string& why) {
    error = "cannot write " + path + ": " + why;
    if (std::string note; !temporary.remove(note)) error += "; " + note;
    return false;
  };
  // The final name chooses the writer; the temporary file is written by it, whatever its name.
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return fail(FirstLine(OIIO::geterror()));
  const std::string format = out->format_name();
  const int channels = out->supports("alpha") ? 4 : 3;
  const OIIO::TypeDesc fileType = FileType(format, world.bitsPerChannel());
  OIIO::ImageSpec spec(world.width(), world.height(), channels, fileType);
  if (channels == 4) spec.alpha_channel = 3;
  // Straight colour as the world holds it: no division by alpha on the way out.
  spec.attribute("oiio:UnassociatedAlpha", 1);

  fs::path target;
  std::string why;
  if (!Destination(path, target, why)) return fail(why);
  if (!temporary.create(target, why)) return fail(why);
  const int bpc = world.bitsPerChannel();
  if (WrittenByTheHost(format, fileType, world, channels)) {
    const bool half = fileType == OIIO::TypeDesc::HALF;
    bool written;
    try {
      written = WithValueTypes(fileType, bpc, [&]<class T, class V>() {
        return WriteOwn<T, V>(format, half, world, channels, temporary.path(), why);
      });
    } catch (const std::bad_alloc&) {
      // The host's writers throw when memory runs out: a PNG holds its filtered rows and its
      // deflate stream whole.
      why = "not enough memory";
      written = false;
    }
    if (!written) return fail(why);
  } else {
    // libjpeg ends the process when its file cannot be written (a full disk, a file-size limit): a
    // JPEG is made in memory, and its bytes written to the file as the host's own writers write.
    OIIO::Filesystem::IOVecOutput memory;
    const bool inMemory = format == "jpeg";
    if (inMemory) out->set_ioproxy(&memory);
    if (!out->open(temporary.path(), spec)) return fail(FirstLine(out->geterror()));
    // Half floats are handed over as floats.
    const OIIO::TypeDesc dataType = fileType == OIIO::TypeDesc::HALF ? OIIO::TypeDesc::FLOAT : fileType;
    if (!WithValueTypes(fileType, bpc,
                        [&]<class T, class V>() { return WriteRows<T, V>(*out, world, channels, dataType); }) ||
        !out->close())
      return fail(FirstLine(out->geterror()));
    if (inMemory) {
      files::FileSink file(temporary.path());
      file.write(memory.buffer().data(), memory.buffer().size());
      if (!file.close(why)) return fail(why);
    }
  }
  out.reset();
  if (!temporary.commit(target, why)) return fail(why);
  return true;
}

void AbandonImageWrites() {
  Temporaries& pending = Pending();
  std::lock_guard lock(pending.mutex);
  pending.abandoned = true;
  for (const std::string& name : pending.names) ::unlink(name.c_str());
  pending.names.clear();
}

}  // namespace hostsim
