// The record reader on arbitrary reminder file bytes: every line either is refused with error 5
// or splits into four fields that, each with its separator, rebuild the front of the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/files/file_table.h"
#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/run_error.h"
#include "store/reminder_file.h"

using namespace agendum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how many fields are printed (0 to 5); the rest is the file.
    const int displayLevel = data[0] % 6;
    MemorySystem system;
    system.setFile("DATES.{X}", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    MemoryConsole console;
    FileTable files(system);
    files.openFile("DATES.{X}", "i", 1);
    RecordState record;
    while (!files.atEndOfFile(1)) {
        try {
            readRecord(record, files, console, displayLevel);
        } catch (const RunError& error) {
            fuzzCheck(error.number == ErrorNumber::IllegalFunctionCall, "a refused line is error 5");
            continue;
        }
        const RecordFields& fields = record.fields;
        const std::string joined = recordText({std::string(fields.when), std::string(fields.message),
                                               std::string(fields.kind), std::string(fields.from)});
        fuzzCheck(record.recordLine.starts_with(joined), "the fields rebuild the front of the line");
        for (const std::string_view field : {fields.when, fields.message, fields.kind, fields.from})
            fuzzCheck(field.find(fieldSeparator) == std::string_view::npos, "no field holds a separator");
        fuzzCheck(console.cursorRow() >= 1 && console.cursorRow() <= 25, "the cursor stays on the screen");
    }
    return 0;
}
