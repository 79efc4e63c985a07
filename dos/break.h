// Ctrl-Break: the signal handler only records the request; the question is
// asked at the next safe point (a key read or a stop poll) by check_break.
#pragma once

// Asks "Terminate Purgatex ? [y/n]" when a Ctrl-Break is pending and break
// is enabled; 'y' ends the program with exit code 1, 'n' returns.
void check_break();
// 1 when a stop signal waits for the game being dealt with: its questions
// are answered 'n', so that the game is logged before the program stops.
int stop_answers_no();
