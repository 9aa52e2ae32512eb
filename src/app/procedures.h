// The program's four procedures, in the order the runtime knows them.
#pragma once

namespace vm::app {

void VOLMARIS();    // the main procedure
void MENU();        // the main menu
void VIEW();        // the loan table
void TAPEUPDATE();  // the loan form

}  // namespace vm::app
