// portholder: a second program on the link library. Opens port N (the first
// argument, default 1) at 9600 baud, no parity, prints OpenPort_Modbus's
// result on a line of its own, holds the port until its standard input
// closes, then closes the port. Exits 0 when the open succeeded.
#include <cstdio>
#include <cstdlib>

#include "modbus485.h"

int main(int argc, char** argv)
{
    const int32_t port = argc > 1 ? std::atoi(argv[1]) : 1;
    const int32_t result = OpenPort_Modbus(port, 1, 0);
    std::printf("%d\n", int(result));
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    ClosePort_Modbus(port);
    return result == 0 ? 0 : 1;
}
