/*
 * Chooses where temporary files go and ties a new folder's life to its owner object.
 */
#include "tests/harness/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

std::string temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && *directory ? directory : "/tmp";
}

ScratchFolder::ScratchFolder(const std::string& stem) {
  std::string pattern = temporaryDirectory() + "/" + stem + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a folder like " + pattern);
  path_ = name.data();
}

ScratchFolder::~ScratchFolder() {
  // Given an error code, remove_all does not throw for a failed removal, which in a destructor
  // would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
