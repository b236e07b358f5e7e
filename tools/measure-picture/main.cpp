// quobel-measure-png REPLY.json OUT.png: draws the nodes of a "measure" reply
// (fills, borders, images, text boxes and the texts' lines) at the reply's canvas
// size, and prints a short summary of what it drew.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "measure-picture/picture.h"

namespace {

// The width and height of a PNG's header chunk.
uint32_t be32(const std::string& png, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quobel-measure-png REPLY.json OUT.png\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  nlohmann::json reply = nlohmann::json::parse(in, nullptr, false);
  std::string summary;
  std::string png = QBMeasurePicturePng(reply, &summary);
  if (png.size() < 24) {
    std::cerr << "quobel-measure-png: " << argv[1] << " holds no measure reply\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(png.data(), std::streamsize(png.size()));
  out.close();
  if (!out) {
    std::cerr << "quobel-measure-png: could not write " << argv[2] << "\n";
    return 1;
  }
  std::fputs(summary.c_str(), stdout);
  std::printf("picture: %s (%ux%u)\n", argv[2], be32(png, 16), be32(png, 20));
  return 0;
}
