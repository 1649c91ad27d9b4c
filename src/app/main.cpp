// The qxnote program. The launcher takes over here once it exists.
#include <cstdio>

int main()
{
    std::fputs("qxnote: the client is being built.\n", stderr);
    return 1;
}
