#pragma once
#include "platform/console/screen_console.h"

namespace agendum {

// A Screen behind Console, for tests: rows and attributes are read back from the model.
class MemoryConsole : public ScreenConsole, private ScreenObserver {
public:
    explicit MemoryConsole(int cursorRow = 1, unsigned char attribute = 7);

    std::string rowText(int row) const { return screen_.rowText(row); }
    int attributeAt(int row, int column) const { return screen_.cell(row, column).attribute; }
    const Screen& screen() const { return screen_; }
    int bells() const { return bells_; }
    // Every text printed, line ends as "\n", in order: what scrolled away included.
    const std::string& transcript() const { return transcript_; }
    // As a terminal that cannot move its cursor reports it; the moves are counted all the same.
    void setMovesCursor(bool moves) { movesCursor_ = moves; }
    bool movesCursor() const override { return movesCursor_; }
    int cursorMoves() const { return cursorMoves_; }

private:
    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override;
    void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override;
    void lineEnded(bool scrolled) override;
    void bellRung() override;
    void cursorMoved(int row, int column) override;

    int bells_ = 0;
    int cursorMoves_ = 0;
    bool movesCursor_ = true;
    std::string transcript_;
};

}  // namespace agendum
