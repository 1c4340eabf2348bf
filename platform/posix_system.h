#pragma once
#include <string>

#include "platform/system_services.h"

namespace agendum {

// The machine's clock, arguments and file system. Names resolve case-insensitively, component
// by component; errno becomes the error numbers of the run.
class PosixSystem : public SystemServices {
public:
    PosixSystem(int argc, char** argv);
    std::string dateText() override;
    std::string commandLineText() override;
    float clockSeconds() override;

private:
    std::string commandLine_;
};

}  // namespace agendum
