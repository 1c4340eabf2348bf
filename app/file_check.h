#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/views.h"
#include "store/reminder_file.h"

namespace agendum {

// What no add dialogue writes in a record read whole, in words, for "FILE line N: ...".
struct RecordProblem {
    std::string words;
    // Whether the days the record is due on still follow from its texts as the dialogue's would
    // (a from field other than DM on a weekly record, say); false for a when or from that no
    // dialogue writes, or an unknown kind.
    bool daysAsWritten = false;
};
// Whether recordLine, the whole line the fields were read from, goes on after the fourth end mark.
inline bool textAfterFourthMark(const RecordFields& record, std::string_view recordLine) {
    return record.from.data() + record.from.size() + 1 != recordLine.data() + recordLine.size();
}

// recordLine is the whole line the fields were read from.
std::optional<RecordProblem> recordProblem(const RecordFields& record, std::string_view recordLine);

// Every line of the open reminder file that the program refuses or misreads and every record no
// add dialogue writes, one line each as "FILE line N: what is wrong" (texts as glyphs), and text
// after an end-of-file mark. Returns 0 for a clean file, 1 when anything was found.
int checkFile(ViewReader& reader, std::string_view fileName, const GlyphText& glyphs, ViewOutput& out);

}  // namespace agendum
