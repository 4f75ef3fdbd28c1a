// Frames written on several threads at once, as a sequence writes them, each file itself made on
// threads of its own.
#include "Images.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// A frame of its own for each file: values from a generator seeded by the file's index.
std::unique_ptr<hostsim::World> Frame(uint32_t seed) {
  auto world = std::make_unique<hostsim::World>(301, 133, 8);
  uint32_t state = seed;
  for (A_long y = 0; y < world->height(); ++y) {
    uint8_t* row = world->row(y);
    for (A_long x = 0; x < 4 * world->width(); ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = uint8_t(state >> 24);
    }
  }
  return world;
}

// Every file holds its own frame's pixels, whatever the others did at the same time.
TEST(ImagesWrittenAtOnce, HoldTheirOwnFrames) {
  TempDir dir;
  const char* const formats[] = {"png", "tif", "exr"};
  constexpr int Files = 9;
  std::vector<std::unique_ptr<hostsim::World>> frames;
  std::vector<std::string> paths, errors(Files);
  for (int i = 0; i < Files; ++i) {
    frames.push_back(Frame(uint32_t(i) + 1));
    paths.push_back((dir.path() / ("frame" + std::to_string(i) + "." + formats[i % 3])).string());
  }
  std::vector<char> written(Files, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < Files; ++i)
    threads.emplace_back([&, i] { written[i] = hostsim::WriteImage(*frames[i], paths[i], errors[i]); });
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < Files; ++i) {
    ASSERT_TRUE(written[i]) << errors[i];
    std::string error;
    const auto read = hostsim::ReadImage(paths[i], 8, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->pixels(), frames[i]->pixels()) << paths[i];
  }
}

}  // namespace
}  // namespace velmora::test
