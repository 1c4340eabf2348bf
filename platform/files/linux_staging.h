#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/files/system_services.h"

// The replacement of a reminder file by the bytes of one pass: staged beside it, then renamed over
// it keeping owner, group, mode and extended attributes, or written over it in place from a synced
// copy where it cannot keep them. For platform/files/ only.
namespace agendum {

// The staging for the file at target (its links already followed).
std::unique_ptr<StagedFile> stageFor(std::string target);

// Under the lock on path: an update in place that a killed AGENDUM left unfinished is done again
// from its synced copy, found by the file's device and inode whatever name led to the file then,
// and a staging left under the tied name is removed. A copy is never applied over changes made
// since: where the file holds the copy's bytes already (lines added behind them or not), the copy
// is only removed, and a file changed after the update stopped gives RunError 75, both kept. A copy
// of the file's owner that is not the user's own (nor root's) is never applied, and the file, half
// updated, is not written either (75); one of anyone else is ignored, with a line in notes.
void finishInterruptedUpdate(const std::string& path, std::vector<std::string>& notes);

}  // namespace agendum
