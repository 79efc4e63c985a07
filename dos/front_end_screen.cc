// The screen front end: the engine's output goes to the screen's halves
// (dos/screen.h), questions and messages into the message box, keys come
// from the screen's keyboard.
#include "dos/front_end_dos.h"
#include "dos/screen.h"

screen_front_end the_screen_front_end;

void screen_front_end::show_labels(const char* const* labels) { screen_show_labels(labels); }
void screen_front_end::show_field(int row, const char* text) { screen_show_field(row, text); }
void screen_front_end::show_status(status_place place, const char* text) { screen_show_status(place, text); }
void screen_front_end::add_line(const char* text) { screen_add_line(text); }
void screen_front_end::clear_activity() { screen_clear_activity(); }
int screen_front_end::message_box(const char* text) { return screen_message_box(text); }
int screen_front_end::read_key() { return screen_read_key(); }
int screen_front_end::key_waiting() { return screen_key_waiting(); }
void screen_front_end::push_key(int key) { screen_push_key(key); }
int screen_front_end::put_question(const char* question) { return screen_message_box(question); }
