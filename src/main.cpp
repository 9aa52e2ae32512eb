// VOLMARIS: keeps track of tapes lent out.
#include "platform/console.h"

int main(int, char**) { return 0; }
