/* Linked into every program of a ThreadSanitizer build.
 *
 * Qt Core is not built with ThreadSanitizer. A queued call is an event that
 * Qt allocates on the posting thread and runs and deletes on the receiving
 * one, handed over under Qt's own lock, which the tool cannot see: the
 * allocation and the moc code that reads the event's arguments are then
 * reported as a race now and then (only when no other hand-over it does see,
 * such as the event loop's wake-up write, happens to lie between them). The
 * memory calls made from inside Qt Core (its allocations, frees and copies)
 * are therefore left unchecked; every access of our own code, slots
 * included, still is. */
const char *__tsan_default_suppressions(void);
const char *__tsan_default_suppressions(void) {
  return "called_from_lib:libQt5Core.so\n";
}
