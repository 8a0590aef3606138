// Process start-up. The window and the command bridge are not built yet; this executable says so.
#include <cstdio>

int main() {
    std::puts("Tobrel: the back end builds, but the application window is not built yet.");
    return 0;
}
