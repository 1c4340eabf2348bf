#pragma once
#include <memory>
#include <string>

#include "platform/files/system_services.h"

// The replacement of a reminder file by the bytes of one pass: staged beside it, then renamed over
// it keeping owner, group, mode and extended attributes, or written over it in place from a synced
// copy where it cannot keep them. For platform/files/ only.
namespace agendum {

// The staging for the file at target (its links already followed).
std::unique_ptr<StagedFile> stageFor(std::string target);

// Under the lock on path: an update in place that a killed AGENDUM left unfinished is done again
// from its synced copy, and a staging left under the tied name is removed. A copy that is not the
// user's own (nor root's) is never applied, and the file, half updated, is not written either.
void finishInterruptedUpdate(const std::string& path);

}  // namespace agendum
