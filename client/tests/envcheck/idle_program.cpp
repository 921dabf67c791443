// A program that stays running until it is killed (at most 30 seconds): the
// process a bank-list entry names, for the detection tests.
#include <unistd.h>

int main() {
  alarm(30);
  for (;;) pause();
}
