#pragma once
#include <string>

namespace agendum {

struct Keyboard {
    virtual ~Keyboard() = default;
    // "" when no key is waiting, a one-character CP437 text, or character 0 and the PC scan code
    // for an extended key. With wait set it blocks until a key comes; the end of the input ends
    // the program (ProgramEnd). A script on standard input has nothing "waiting" for a flush.
    virtual std::string pollKey(bool wait) = 0;
    // False when standard input or output is redirected: the fatal report then waits for no key.
    virtual bool interactive() const = 0;
    // Set while the line editor waits for keys: there a SIGINT from outside breaks off the input
    // as a typed Ctrl-C does, while at a single-key wait (the menu) it ends the run as SIGTERM does.
    virtual void setLineEditing(bool editing) { (void)editing; }
};

// What pollKey gives, while a line is edited, once the program goes on after a stop (unless the
// terminal answered that its cursor stands where the line left it): the shell's lines have left
// the cursor at the start of a row of their own. No key the terminal sends decodes to it.
inline const std::string continuedKey{'\0', '\xff'};

// pollKey until it returns "" (keys typed ahead are dropped).
void flushKeyboard(Keyboard& keyboard);
// pollKey until it returns a key.
std::string waitForKey(Keyboard& keyboard);

}  // namespace agendum
