#include "advert/sequence.h"

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"

namespace {

void writeBlankRows(Console& console, int count) {
  for (int row = 0; row < count; ++row) console.writeLine("");
}

// A model of the screen as the console the title is painted on.
class ModelConsole final : public Console {
 public:
  explicit ModelConsole(TextScreen& screen) : screen_(screen) {}
  void clear() override { screen_.clear(); }
  void setColor(ColorIndex color) override { screen_.setColor(color); }
  void locate(int row, int column) override { screen_.locate(row, column); }
  void write(std::string_view text) override { screen_.write(text); }
  void writeLine(std::string_view text) override { screen_.writeLine(text); }
  KeyCode pollKey() override { return kNoKey; }
  void pause(float) override {}

 protected:
  void finishProgram() override {}

 private:
  TextScreen& screen_;
};

}  // namespace

void paintTitle(Console& console) {
  console.clear();
  console.setColor(kTitleColor);
  writeBlankRows(console, kBlankRowsAboveLogo);
  paintLogo(console);
  writeBlankRows(console, kBlankRowsBelowLogo);
}

void paintTitle(TextScreen& screen) {
  ModelConsole console(screen);
  paintTitle(static_cast<Console&>(console));
}

void runAdvert(Console& console) {
  paintTitle(console);
  runMarquee(console);
  showCredit(console);
  console.endProgram();
}
