#pragma once
#include "platform/console/console.h"
#include "platform/console/screen.h"

namespace agendum {

// A Screen behind Console, for tests: rows and attributes are read back from the model.
class MemoryConsole : public Console, private ScreenObserver {
public:
    explicit MemoryConsole(int cursorRow = 1, unsigned char attribute = 7);
    // The screen reports to this object, so it stays where it was made.
    MemoryConsole(const MemoryConsole&) = delete;
    MemoryConsole& operator=(const MemoryConsole&) = delete;
    void printText(std::string_view text) override;
    void printLine(std::string_view text) override;
    void tabTo(float column) override;
    void printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                      bool lineEnd) override;
    void setColours(float foreground, float background) override;
    int cellAttribute(float row, float column) override;
    int cursorRow() const override;
    int cursorColumn() const override;
    void moveCursor(int row, int column) override;
    void writeText(std::string_view text) override;
    void bell() override;

    std::string rowText(int row) const { return screen_.rowText(row); }
    int attributeAt(int row, int column) const { return screen_.cell(row, column).attribute; }
    const Screen& screen() const { return screen_; }
    int bells() const { return bells_; }
    // Every text printed, line ends as "\n", in order: what scrolled away included.
    const std::string& transcript() const { return transcript_; }

private:
    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override;
    void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override;
    void lineEnded(bool scrolled) override;
    void bellRung() override;
    void cursorMoved(int row, int column) override;

    Screen screen_;
    int bells_ = 0;
    std::string transcript_;
};

}  // namespace agendum
