// chat.cpp - the sysop chats with the caller.
//
// Both sides type; every key is echoed through the output engine, so each
// sees what either typed. Only the sysop's Alt+C starts and ends it.
#include "door/state.h"
#include "door/terminal/terminal.h"

static const int WRAPCOLUMN = 70;  // a space after this column breaks the line

// The column of the local cursor, counted from 0.
static int cursorcolumn(void) {
    rg.h.ah = 0x03;
    rg.h.bh = 0;
    int86(0x10, &rg, &rg);
    return rg.h.dl;
}

void CHAT(void) {
    char key[3];

    PRINTG("\x1b[0;1;33m");
    PRINTM("\n\nChat mode engaged\n\n");
    while (chatting) {
        unsigned char c = INKEY();
        if (!chatting) break;  // the key of the poll that ended it is dropped
        int column = cursorcolumn();
        key[0] = (char)c;
        key[1] = 0;
        if (c == 13) PRINTM("\n");
        if (c == 8) PRINTM("\b ");
        if (c == 13 || (c == ' ' && column > WRAPCOLUMN))
            PRINTM("\n");
        else
            PRINTM(key);  // no key: an empty text, which still ticks the timer
    }
    PRINTM("\n\nChat mode ended\n\n");
}
