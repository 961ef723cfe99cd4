// Includes one public header, named by HEADER, and nothing else.
#include HEADER

int main() { return 0; }
