// A folder of the test's own for its temporary files: made by mkdtemp under TMPDIR
// (or /tmp), so that no name can be guessed beforehand, and removed with all it
// holds when its owner goes, however the test ends.
#pragma once

#include <string>

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& stem = "nightcisterns");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Where temporary files go: TMPDIR when set, else /tmp.
std::string temporaryDirectory();
