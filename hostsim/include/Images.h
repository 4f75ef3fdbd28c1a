// Image files as host worlds: footage the host reads in, and frames it writes out. Worlds hold
// straight (unpremultiplied) colour, so images are read and written with their alpha as stored,
// never premultiplied or divided on the way.
//
// A frame goes from the file into its world and from its world into the file a band of rows at a
// time: beside the world, only a band of the file's values is held. PNG, TIFF and EXR are written
// by the host's own writers (FileWriters.h), the same files as the image library's, deflated by
// libdeflate: TIFF strips and EXR chunks a few at a time, while a PNG, one deflate stream, holds
// its filtered rows and its stream beside the world.
#pragma once

#include "World.h"

#include <memory>
#include <string>

namespace hostsim {

// An image file (PNG, JPEG, TIFF, EXR, HDR and what else OpenImageIO reads) as a world of the
// given depth: 8 bits, 16 bits in the host's range 0 to 32768, or 32-bit float. Grey images
// become grey colour; images without alpha are opaque. Any error or warning of the decoder (a
// truncated file among them) refuses the file. Null with a message naming the file in error.
std::unique_ptr<World> ReadImage(const std::string& path, int bitsPerChannel, std::string& error);

// What can be known of an output before anything is rendered: a writer for the extension of
// path, and a folder that exists and takes new files. False with a message in error that names
// path and gives the reason.
bool CheckImageOutput(const std::string& path, std::string& error);

// Writes a world as an image file of the format its name gives. The file keeps the world's depth
// where the format has it (16-bit PNG and TIFF, float TIFF and EXR), and its alpha where the
// format has one. The image is written whole under a temporary name beside path, a hidden name
// that no image name takes (".NAME.PID-N.part"), and then renamed over it, so that path never
// holds half an image. A path that is a symbolic link stands for its target, which is replaced
// (the temporary file beside it); a file replaced passes its permissions on to the new one. May
// run on several threads at once. False with a message in error, which also names a temporary
// file that could not be removed.
bool WriteImage(const World& world, const std::string& path, std::string& error);

// Removes the temporary file of every WriteImage in progress, on whatever thread, and makes every
// WriteImage from then on fail without leaving a file: for a process that is about to end on a
// signal. Not for a signal handler itself (it takes a lock).
void AbandonImageWrites();

}  // namespace hostsim
