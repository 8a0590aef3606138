#pragma once
// A private X server for one test process: started on a free display, DISPLAY set to it, ended by
// its process id when the object goes away. GTK is initialised against it once per process.
#include <string>
#include <sys/types.h>
#include <vector>

namespace tobrel::testing {

class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Starts `argv` as a child process and answers its id (environment inherited).
pid_t spawn(const std::vector<std::string>& argv);
// Ends a child started by `spawn` and reaps it.
void stop(pid_t pid);

} // namespace tobrel::testing

namespace tobrel::testing {
// One X server for the whole test process with GTK initialised on it (GTK binds to one display).
void ensure_gtk_display();
} // namespace tobrel::testing
