#include "review/review_passes.h"

#include "platform/keyboard/line_input.h"
#include "platform/text.h"
#include "store/rewrite.h"

namespace agendum {

void listingPass(Platform& io, FileTable& files, RecordState& record, std::string_view reminderFileName) {
    files.openFile(reminderFileName, "i", 1);
    while (!files.atEndOfFile(1)) readRecord(record, files, io.console, displayAllFields);
    files.closeAllFiles();
}

// Only the answers S, R and SR are taken, after upper-casing; S keeps the record.
void removePass(Platform& io, FileTable& files, RecordState& record, std::string_view reminderFileName) {
    openRewritePass(files, io, reminderFileName);
    while (!files.atEndOfFile(1)) {
        readRecord(record, files, io.console, displayAllFields);
        std::string answer;
        do {
            answer = upperCase(askLine(io.console, io.keyboard, "(S)ave or (R)emove this reminder "));
        } while (answer.empty() || findText("SR", answer) == 0);
        if (answer == "S") writeRetained(files, record.recordLine);
    }
    // Until here nothing has touched the reminder file, so a pass cut short leaves it as it was.
    rewriteFromScratch(files, io, reminderFileName, false);
}

}  // namespace agendum
