/*
 * Tests the command-line views from their words to their output, with files held in a MemorySystem
 * instead of on disk. Most tests build a file with reminderLine, run it through viewOf or view,
 * which call runView, and compare the text, errors and status that come back. The upcoming view is
 * also held against expectedUpcoming, a slower calculation that asks a DueRule about each record
 * on each day. ViewOutput and viewWords are tested directly, without a file.
 */
#include "app/views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/calendar.h"
#include "app/due_rule.h"
#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "store/rewrite.h"
#include "tests/support/reminder_line.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

// The same name as ViewRequest's default, so a request that names no file finds the one the tests
// store.
constexpr const char* reminderFile = "DATES.{X}";

struct ViewResult {
    int status = 0;
    std::string out;
    std::string errors;
};

// Collects all that runView hands out. The taker here never fails, so a nonzero status comes from
// the view or from a fault, not from the output.
ViewResult view(MemorySystem& system, const ViewRequest& request, bool utf8 = true) {
    ViewResult result;
    ViewOutput out([&result](std::string_view bytes) {
        // Copied at once, because the bytes belong to ViewOutput's buffer and are erased from it
        // after being handed on.
        result.out += bytes;
        return true;
    });
    result.status = runView(request, system, utf8, out, [&result](std::string_view line) { result.errors += line; });
    return result;
}

// date is mm-dd-yyyy. Each call has a system of its own, so nothing carries over from one run to
// the next.
ViewResult viewOf(ViewKind kind, const std::string& date, const std::string& file, int days = 7) {
    MemorySystem system;
    system.setDate(date);
    system.setFile(reminderFile, file);
    ViewRequest request;
    request.kind = kind;
    request.days = days;
    ViewResult result = view(system, request);
    // Read-only: the file as it was, no scratch file, no lock left.
    EXPECT_EQ(system.file(reminderFile), file);
    EXPECT_FALSE(system.file(std::string(scratchFileName)).has_value());
    EXPECT_FALSE(system.isLocked(reminderFile));
    return result;
}

// Records of every kind, texts the dialogue writes and texts it never does, in one file.
std::string mixedFile() {
    std::string file;
    // Each pair is the until-date, then the from-date, in the order the file's fields have them.
    // {"01-05", "12-20"} thus starts on 20 December and ends on 5 January, across the year end;
    // the pairs from {"", ""} on include texts that are no proper dates.
    const char* const yearly[][2] = {
        {"01-05", "12-20"}, {"02-29", "02-20"}, {"03-05", "02-29"},     {"02-29", "02-29"}, {"02-28", "03-01"},
        {"12-31", "01-01"}, {"01-01", "01-01"}, {"12-31", "12-31"},     {"", ""},           {"12", "1"},
        {"02-29", ""},      {"\xff", "12-2"},   {"0000-12-24", "99-99"}};
    // Counted on through all the loops, so these records have messages of their own, Y1 to Y13,
    // O14 to O19, K20 to K30 and D31, and a difference in the output points to one of them.
    int n = 0;
    for (const auto& range : yearly) file += reminderLine(range[0], "Y" + std::to_string(++n), "Y", range[1]);
    const char* const once[][2] = {{"2028-01-03", "2027-12-30"},
                                   {"2028-02-29", "2028-02-29"},
                                   {"2027-12-01", "2028-05-01"},
                                   {"9999-12-27", "9999-12-26"},
                                   {"2028", "2027"},
                                   {"", ""}};
    for (const auto& range : once) file += reminderLine(range[0], "O" + std::to_string(++n), "O", range[1]);
    for (const char* when : {"Mon", "Sun", "WED", "29", "30", "31", "01", "5", "1st.Fri", "2nd.Thu", "3rd.Fri"}) {
        const std::string text = when;
        // The kind follows from the length of the text: three characters are a weekday (W), one or
        // two a day of the month (M), longer ones a fortnight day (F). "WED", "5" and "3rd.Fri"
        // have the right length but are not written as the check wants them.
        const char* kind = text.size() == 3 && text != "WED" ? "W" : text.size() <= 2 ? "M" : "F";
        if (text == "WED") kind = "W";
        file += reminderLine(when, "K" + std::to_string(++n), kind, "DM");
    }
    file += reminderLine("DAILY", "D" + std::to_string(++n), "D", "DM");
    // Exactly 12 characters fill the when column and get no blank after them; the 13 of the next
    // record run over it and get one.
    file += reminderLine("twelve chars", "long when", "D", "DM");
    file += reminderLine("thirteen char", "longer when", "D", "DM");
    file += reminderLine("DAILY", "lower case", "d", "DM");
    // Lines longer than a short copy and than a whole block of output.
    file += reminderLine("DAILY", std::string(100, 'l'), "D", "DM");
    // The message alone is longer than the 65536-byte block in which showUpcoming puts its lines
    // together, so this line takes the path around the block. The 100 letters above are merely
    // over the 64 bytes of a short copy.
    file += reminderLine("Mon", std::string(70000, 'w'), "W", "DM");
    return file;
}

// What --upcoming must print: for each day, each record through that day's own DueRule.
std::string expectedUpcoming(const std::string& date, int days, const std::string& file) {
    // Nothing of DueWindow is used here: the file is read again from the start for each day, which
    // is slow but leaves no sets of days or merged lists that could be wrong in the same way as
    // the view's.
    MemorySystem system;
    system.setFile(reminderFile, file);
    const GlyphText glyphs(true);
    std::string expected;
    for (int i = 0; i < days; ++i) {
        const std::string dateText = dateTextAfter(date, i);
        // An empty text means there is no such day. Ten days from 12-25-9999 therefore give seven,
        // the 25th to the 31st.
        if (dateText.empty()) break;
        const DayContext day = computeDayContext(dateText);
        // One rule for all records of a day, asked in the file's order, and a new one for the next
        // day, because a rule may carry a choice over from one record to the next.
        DueRule rule(day);
        FileTable files(system);
        files.openFile(reminderFile, "i", 1);
        RecordState record;
        MemoryConsole console;
        while (!files.atEndOfFile(1)) {
            readRecord(record, files, console, displayNothing);
            const RecordFields& fields = record.fields;
            if (!rule.due(fields)) continue;
            const std::string_view when = rule.shownWhen(fields);
            // Counted in the characters of the file, before glyphs turns some of them into several
            // UTF-8 bytes. "DAILY" gets 7 blanks, a when of 12 none and one of 13 a single blank.
            std::string padding(when.size() < 12 ? 12 - when.size() : when.size() > 12 ? 1 : 0, ' ');
            expected +=
                day.todayText + " " + day.weekdayName + "  " + glyphs(when) + padding + glyphs(fields.message) + "\n";
        }
    }
    return expected;
}

// The window's stretches against the rule asked on every single day: across a year end and a
// 29 February, a 1900-style century year without one, the last days before 10000 (where the
// yearly rule keeps its choice from one record to the next), one day and a whole year.
// Output is handed on in parts no larger than a pipe holds, in order, whatever each line adds;
// after a failed part nothing more.
TEST(ViewOutput, HandsOnPartsAPipeHolds) {
    // The same lines are sent twice, first to a taker that accepts everything, then to one that
    // refuses its second part.
    for (const bool failing : {false, true}) {
        std::vector<std::string> parts;
        ViewOutput out([&](std::string_view bytes) {
            parts.emplace_back(bytes);
            return !failing || parts.size() < 2;
        });
        std::string expected;
        // The sizes lie below, at and above the part size of 65536. After 10 and 70000 one part
        // goes out and 4474 bytes stay; 200000 more bytes then give three parts in one call. The
        // total of 401090 bytes makes six whole parts and 7874 bytes for flush.
        for (const std::size_t size : {10u, 70000u, 3u, 200000u, 65536u, 1u, 65535u, 5u}) {
            // The letter comes from the offset at which the line starts and differs between the
            // eight lines, so lost or swapped parts show in the comparison.
            const std::string line(size, static_cast<char>('a' + expected.size() % 26));
            out.text() += line;
            expected += line;
            out.maybeFlush();
        }
        out.flush();
        std::string joined;
        for (const std::string& part : parts) {
            EXPECT_LE(part.size(), ViewOutput::partSize) << failing;
            joined += part;
        }
        if (failing) {
            // The refused part is counted too, since the taker stores it before answering. Nothing
            // may follow it, neither from the later lines nor from flush.
            EXPECT_EQ(parts.size(), 2u);
            EXPECT_TRUE(out.failed());
        } else {
            EXPECT_EQ(joined, expected);
            EXPECT_FALSE(out.failed());
        }
    }
}

TEST(UpcomingView, EachDayAsItsOwnDueRuleSaysIt) {
    const std::string file = mixedFile();
    // Several windows end just past the spot they are meant for: 75 days from 12-20-2027 reach 3
    // March 2028, and 20 days from 02-20-2100 reach 11 March. The window of one day goes through
    // showToday, the others through DueWindow.
    const struct {
        const char* date;
        int days;
    } windows[] = {{"12-20-2027", 75}, {"02-20-2100", 20},  {"12-25-9999", 10},
                   {"06-15-1990", 1},  {"01-01-2028", 366}, {"12-26-2027", 7}};
    for (const auto& window : windows) {
        const ViewResult result = viewOf(ViewKind::Upcoming, window.date, file, window.days);
        EXPECT_EQ(result.status, 0) << window.date;
        EXPECT_EQ(result.errors, "") << window.date;
        const std::string expected = expectedUpcoming(window.date, window.days, file);
        // Stops at the end of the shorter text, so both iterators are needed to tell equal texts
        // from one that is the beginning of the other.
        const auto differs = std::mismatch(expected.begin(), expected.end(), result.out.begin(), result.out.end());
        // Goes back to the line break before the first difference, so that the message starts at
        // the line concerned. Just 200 bytes of each text are shown, as single lines here can have
        // 70000.
        const std::size_t at = expected.rfind('\n', static_cast<std::size_t>(differs.first - expected.begin()));
        EXPECT_EQ(result.out.size(), expected.size()) << window.date << " " << window.days;
        EXPECT_TRUE(differs.first == expected.end() && differs.second == result.out.end())
            << window.date << " " << window.days << ": first difference after\n"
            << expected.substr(at == std::string::npos ? 0 : at, 200) << "\nbut shown\n"
            << result.out.substr(at == std::string::npos ? 0 : at, 200);
    }
    // The window stops at 9999-12-31.
    const ViewResult last = viewOf(ViewKind::Upcoming, "12-25-9999", file, 10);
    EXPECT_EQ(last.out.rfind("9999-12-31 ", last.out.size() - 2) != std::string::npos, true);
    // The days asked for run past the end of 9999; a window that went on with a year cut to four
    // digits would show this date.
    EXPECT_EQ(last.out.find("0000-01-01 "), std::string::npos);
}

TEST(UpcomingView, LinesAsTheStartScreenShowsThem) {
    // The message is split after \x07 because the f of "four" is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    const std::string file =
        reminderLine("DAILY",
                     "Tea \x01 at \x07"
                     "four\x1b",
                     "D", "DM") +
        reminderLine("twelve chars", "x", "D", "DM") + reminderLine("thirteen char", "y", "D", "DM") +
        reminderLine("06-20", "Summer", "Y", "06-01") + reminderLine("1990-06-14", "Past", "O", "1990-06-01");
    const ViewResult result = viewOf(ViewKind::Upcoming, "06-15-1990", file, 1);
    // "Past" ended on 14 June and is missing. "Summer" is stored as 06-20 but shown with its year,
    // and codes 1, 7 and 27 come out as their glyphs, not as control codes.
    EXPECT_EQ(result.out,
              "1990-06-15 Fri  DAILY       Tea \u263A at \u2022four\u2190\n"
              "1990-06-15 Fri  twelve charsx\n"
              "1990-06-15 Fri  thirteen char y\n"
              "1990-06-15 Fri  1990-06-20  Summer\n");
    MemorySystem system;
    system.setDate("06-15-1990");
    system.setFile(reminderFile, file);
    ViewRequest request;
    request.days = 1;
    // The first line in full: 16 bytes of day, 12 of when, 15 of message and the line break make
    // 44. Without UTF-8 each of the three control codes becomes one question mark.
    EXPECT_EQ(view(system, request, false).out.substr(0, 44), "1990-06-15 Fri  DAILY       Tea ? at ?four?\n");
    // Nothing due: no line, status 0.
    const ViewResult none = viewOf(ViewKind::Upcoming, "06-15-1990", reminderLine("Mon", "x", "W", "DM"), 3);
    // 15 to 17 June 1990 are Friday to Sunday, so a Monday record is never due in these three
    // days.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

TEST(Views, FaultsAreOneLineAndTheErrorNumber) {
    for (const ViewKind kind : {ViewKind::Upcoming, ViewKind::Calendar, ViewKind::Check}) {
        MemorySystem system;
        ViewRequest request;
        request.kind = kind;
        // No file has been stored, so opening it is what fails, before any view has made text.
        const ViewResult missing = view(system, request);
        EXPECT_EQ(missing.status, 53);
        EXPECT_EQ(missing.out, "");
        // rfind with position 0 can match at the very start alone, so this asks whether the
        // message begins with these words.
        EXPECT_EQ(missing.errors.rfind("agendum: DATES.{X}: ", 0), 0u) << missing.errors;
        EXPECT_EQ(std::count(missing.errors.begin(), missing.errors.end(), '\n'), 1) << missing.errors;
    }
    for (const ViewKind kind : {ViewKind::Upcoming, ViewKind::Calendar}) {
        const ViewResult refused =
            viewOf(kind, "06-15-1990", reminderLine("DAILY", "x", "D", "DM") + "no marks\r\n", 3);
        EXPECT_EQ(refused.status, 5);
        // The calendar's events before the refused line are out, as the daily pass's lines are.
        if (kind == ViewKind::Calendar) {
            EXPECT_NE(refused.out.find("\r\nSUMMARY:x\r\n"), std::string::npos);
        }
        EXPECT_EQ(refused.errors,
                  "agendum: DATES.{X} line 2: the first field has no end mark (character 240); "
                  "the file was not changed\n");
    }
}

TEST(Views, Words) {
    // view false means that viewWords returns nothing and the other columns go unread; with a
    // fault, days and file go unread. The last case has "--ics" as its fourth word and is still no
    // view, because the first word decides.
    const struct {
        std::vector<const char*> words;
        bool view;
        const char* fault;  // nullptr for a request
        int days;
        const char* file;
    } cases[] = {
        {{"--upcoming"}, true, nullptr, 7, "DATES.{X}"},
        {{"--upcoming=1", "~/reminders.txt"}, true, nullptr, 1, "~/REMINDERS.TXT"},
        {{"--upcoming=366"}, true, nullptr, 366, "DATES.{X}"},
        {{"--upcoming=007"}, true, nullptr, 7, "DATES.{X}"},
        {{"--upcoming=0"}, true, "--upcoming=DAYS takes a number of days from 1 to 366", 0, ""},
        {{"--upcoming=367"}, true, "--upcoming=DAYS takes a number of days from 1 to 366", 0, ""},
        {{"--upcoming="}, true, "--upcoming=DAYS takes a number of days from 1 to 366", 0, ""},
        {{"--upcoming=+5"}, true, "--upcoming=DAYS takes a number of days from 1 to 366", 0, ""},
        {{"--ics", "a", "b"}, true, "--ics takes one FILE at most", 0, ""},
        {{"--check", "x.txt"}, true, nullptr, 7, "X.TXT"},
        {{"--UPCOMING"}, false, nullptr, 0, ""},
        {{"--upcomingx"}, false, nullptr, 0, ""},
        {{"7", "1", "X", "--ics"}, false, nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        // viewWords starts at argv[1], so the program's name has to stand before the words.
        std::vector<const char*> argv{"agendum"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const std::optional<ViewWords> words = viewWords(static_cast<int>(argv.size()), argv.data());
        const std::string name = c.words.front();
        // ASSERT rather than EXPECT, because the lines below dereference words.
        ASSERT_EQ(words.has_value(), c.view) << name;
        if (!c.view) continue;
        if (c.fault) {
            EXPECT_FALSE(words->request) << name;
            EXPECT_EQ(words->usageFault, c.fault) << name;
        } else {
            ASSERT_TRUE(words->request) << name;
            EXPECT_EQ(words->request->days, c.days) << name;
            EXPECT_EQ(words->request->fileName, c.file) << name;
        }
    }
}

TEST(FileCheck, NamesEachFaultWithItsLine) {
    // A yearly 02-29 passes, as it names no year that could lack the day. "kept" goes in at 13,
    // after DAILY, x, D, DM (9 characters) and their four end marks, and before the line end. The
    // last case breaks its literals after \xF0 where a D follows, which the escape would take as
    // another digit.
    const struct {
        std::string line;
        const char* words;  // "" for a line the check finds nothing in
    } cases[] = {
        {reminderLine("DAILY", "x", "D", "DM"), ""},
        {reminderLine("02-29", "x", "Y", "02-01"), ""},
        {reminderLine("2028-02-29", "x", "O", "2028-02-29"), ""},
        {reminderLine("2nd.Sun", "x", "F", "DM"), ""},
        {"no marks\r\n", "the first field has no end mark (character 240)"},
        {"\r\n", "the line is empty: a reminder is four fields, each ending in character 240"},
        {reminderLine("DAILY", "x", "d", "DM"),
         "the kind \"d\" is none of Y, O, D, W, M, F: the record is kept and never shown"},
        {reminderLine("02-30", "x", "Y", "01-01"), "the until-date \"02-30\" is no day of the year (mm-dd)"},
        {reminderLine("12-31", "x", "Y", "1-01"), "the from-date \"1-01\" is no day of the year (mm-dd)"},
        {reminderLine("2027-13-01", "x", "O", "2027-01-01"),
         "the until-date \"2027-13-01\" is no date (yyyy-mm-dd, 1901 to 2099)"},
        {reminderLine("2027-02-29", "x", "O", "2027-01-01"),
         "the until-date \"2027-02-29\" is no date (yyyy-mm-dd, 1901 to 2099)"},
        {reminderLine("2027-05-01", "x", "O", "2027-05-02"),
         "the from-date 2027-05-02 is after the until-date 2027-05-01: the record is never shown"},
        {reminderLine("WED", "x", "W", "DM"),
         "the weekday \"WED\" is none of Mon, Tue, Wed, Thu, Fri, Sat, Sun: the record is never shown"},
        {reminderLine("5", "x", "M", "DM"),
         "the day of the month \"5\" is none of 01 to 31: the record is never shown"},
        {reminderLine("3rd.Fri", "x", "F", "DM"),
         "the fortnight day \"3rd.Fri\" is none of 1st.Mon to 2nd.Sun: the record is never shown"},
        {reminderLine("Wed", "x", "W", ""), "the from field is \"\", where the add dialogue writes DM"},
        {reminderLine("DAILY", "x", "D", "DM").insert(13, "kept"),
         "text after the fourth end mark, which the add dialogue never writes"},
        {std::string("DAILY\xF0x\xF0"
                     "D\xF0"
                     "DM\xF0\nWed\xF0y\xF0W\xF0"
                     "DM\xF0\n"),
         "lines end in LF alone here, so they read as one line; copy a DOS file without converting its line ends"},
    };
    for (const auto& c : cases) {
        const std::string good = reminderLine("Mon", "ok", "W", "DM");
        const ViewResult result = viewOf(ViewKind::Check, "06-15-1990", good + c.line + good);
        const std::string expected = *c.words ? std::string("DATES.{X} line 2: ") + c.words + "\n" : "";
        EXPECT_EQ(result.out, expected) << c.line;
        // Findings are the view's regular output: they make the status 1, while errors stays
        // empty.
        EXPECT_EQ(result.status, *c.words ? 1 : 0) << c.line;
        EXPECT_EQ(result.errors, "") << c.line;
    }
    // Text after a Ctrl-Z is named with the line it stands on; a Ctrl-Z alone at the end is not.
    const std::string good = reminderLine("Mon", "ok", "W", "DM");
    EXPECT_EQ(viewOf(ViewKind::Check, "06-15-1990", good + "\x1a").out, "");
    EXPECT_EQ(viewOf(ViewKind::Check, "06-15-1990", good + "\x1a" + good).out,
              "DATES.{X} line 2: text after the end-of-file mark (Ctrl-Z), which the program never reads\n");
    EXPECT_EQ(viewOf(ViewKind::Check, "06-15-1990", "").status, 0);
}

TEST(CalendarExport, LinesFoldedEscapedAndTheSameOnEveryRun) {
    // Escaping adds three backslashes, so the SUMMARY line has 79 octets before code 228 and must
    // be folded at least once.
    const std::string message = "a;b,c\\d " + std::string(60, 'm') + "\xE4" + std::string(20, 'n');
    const std::string file = reminderLine("DAILY", message, "D", "DM") + reminderLine("Mon", "Same", "W", "DM") +
                             reminderLine("Mon", "Same", "W", "DM") + reminderLine("WED", "Never", "W", "DM") +
                             reminderLine("Mon", "Same", "W", "DM");
    const ViewResult result = viewOf(ViewKind::Calendar, "06-15-1990", file);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(viewOf(ViewKind::Calendar, "06-15-1990", file).out, result.out) << "the same bytes on every run";
    EXPECT_EQ(result.errors,
              "agendum: DATES.{X} line 4: left out of the calendar: the weekday \"WED\" is none of Mon, Tue, Wed, Thu, "
              "Fri, Sat, Sun: the record is never shown\n");
    // Every line ends in CR LF and holds at most 75 octets; a folded one goes on after a blank,
    // never inside a UTF-8 character (U+03A3 for code 228 is two octets).
    std::string unfolded;
    // Checks the raw lines and at the same time joins the folded ones again, so that the texts
    // below can be looked for whole.
    std::size_t at = 0;
    while (at < result.out.size()) {
        const std::size_t end = result.out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = result.out.substr(at, end - at);
        EXPECT_LE(line.size(), 75u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (line.starts_with(" ")) {
            // An octet with the top bits 10 continues a UTF-8 character, so one right after the
            // fold's blank would mean that a character had been cut in two.
            EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << line;
            unfolded += line.substr(1);
        } else {
            // The break goes before each line instead of after it. A search can thus start with
            // "\n" to mean the start of a line even for the first one, and the last line has no
            // break behind it.
            unfolded += "\n" + line;
        }
        at = end + 2;
    }
    EXPECT_NE(
        unfolded.find("\nSUMMARY:a\\;b\\,c\\\\d " + std::string(60, 'm') + "\u03A3" + std::string(20, 'n') + "\n"),
        std::string::npos)
        << unfolded;
    // Identical lines: one UID each, by their place among them.
    EXPECT_NE(unfolded.find("-1-1@agendum\n"), std::string::npos);
    // The second and third of the identical Monday lines; the unreadable weekday between them
    // takes no number.
    EXPECT_NE(unfolded.find("-2-1@agendum\n"), std::string::npos);
    EXPECT_NE(unfolded.find("-3-1@agendum\n"), std::string::npos);
    // The number counts among identical lines, not through the file, so the daily line starts at 1
    // as well.
    EXPECT_EQ(occurrences(unfolded, "-1-1@agendum\n"), 2) << "the first of the twins and the daily line";
    EXPECT_EQ(unfolded.find("Never"), std::string::npos);
    EXPECT_TRUE(unfolded.starts_with("\nBEGIN:VCALENDAR\nVERSION:2.0\n")) << unfolded;
    EXPECT_TRUE(unfolded.ends_with("\nEND:VCALENDAR")) << unfolded;
}

}  // namespace
}  // namespace agendum
