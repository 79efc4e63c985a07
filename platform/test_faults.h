// Faults of the system for the tests of the parts above the OS layer. Each
// guard puts a failing call in the half's call table for its life, so that
// a test reaches a failing disk or system without racing the file system.
#pragma once

#include <cstddef>

enum fault_kind {
  fault_read,    // reading a file: fails with an I/O error
  fault_write,   // writing a file: `pass` bytes are written, then the disk is full
  fault_list,    // listing a directory: fails after a first part was read
  fault_delete,  // deleting a file: refused
  fault_start,   // starting a program: the system has no room for it
};

struct os_fault {
  // `pass` reads (or written bytes, for fault_write) succeed before the
  // fault; the other kinds fail from their first call or, for a listing,
  // after its first part.
  explicit os_fault(fault_kind kind, size_t pass = 0);
  ~os_fault();
  // Calls of the kind that were made while the guard stood.
  int calls() const;
  os_fault(const os_fault&) = delete;
  os_fault& operator=(const os_fault&) = delete;
  fault_kind kind;
};
