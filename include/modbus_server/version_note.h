/* The ELF note in which the Linux module states its version (the DLL has
 * a version resource instead). The note lies in an allocated note section,
 * so it survives stripping and can be read from the loaded module, found
 * among the notes of its PT_NOTE segments, or with `readelf -n`; no export
 * is needed.
 *
 * A note is the three 32-bit words namesz, descsz and type, then the owner
 * name and the descriptor, each padded to the note segment's alignment.
 * This note's owner name is KALVORA_VERSION_NOTE_OWNER with its NUL
 * (namesz 14), its type KALVORA_VersionNoteType, and its descriptor the
 * module's version text with its NUL, e.g. "1.1.0+3.g642a63b".
 *
 * Plain C (C99 or later) and C++ alike; includes nothing. */

#ifndef MODBUS_SERVER_INCLUDE_MODBUS_SERVER_VERSION_NOTE_H_
#define MODBUS_SERVER_INCLUDE_MODBUS_SERVER_VERSION_NOTE_H_

#define KALVORA_VERSION_NOTE_OWNER "MODBUS_SERVER"
#define KALVORA_VERSION_NOTE_SECTION ".note.MODBUS_SERVER.version"

enum { KALVORA_VersionNoteType = 1 };

#endif /* MODBUS_SERVER_INCLUDE_MODBUS_SERVER_VERSION_NOTE_H_ */
