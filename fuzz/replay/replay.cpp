// Runs a fuzz target's entry point without libFuzzer: on the files named on
// the command line (a saved corpus or a crash), or, with none, on a fixed set
// of inputs — empty, deeply nested, and pseudo-random bytes from a fixed seed.
// The regular build links every target with this, so the targets always
// compile and a test runs each of them once.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

int runOne(const std::string& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::vector<std::string> fixedInputs() {
  std::vector<std::string> inputs = {
      "", "\n", "{}", "[]", "ping", "null", "\"text\"", "{\"a\": [1, 2.5, true, null]}", "\xff\xfe\x00\x01",
      std::string(5000, '[') + std::string(5000, ']'), std::string(3000, '{') + "\"a\"", std::string(70000, 'x'),
  };
  std::mt19937 random(20261224);
  for (int i = 0; i < 200; i++) {
    std::string bytes(random() % 600, '\0');
    for (char& c : bytes) c = char(random() % 256);
    inputs.push_back(std::move(bytes));
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  size_t runs = 0;
  if (argc > 1) {
    for (int i = 1; i < argc; i++) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
      runOne(std::string(std::istreambuf_iterator<char>(in), {}));
      runs++;
    }
  } else {
    for (const std::string& input : fixedInputs()) {
      runOne(input);
      runs++;
    }
  }
  std::printf("%zu inputs ran\n", runs);
  return 0;
}
