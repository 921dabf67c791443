#include "DisplayRecord.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDomDocument>
#include <QDomElement>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "OwnSemaphore.h"
#include "PerUserName.h"
#include "TimedSemaphore.h"

namespace popwin {

const char kDisplayShmName[] = TUVK_DISPLAY_SHM_NAME;
const char kDisplaySemName[] = TUVK_DISPLAY_SEM_NAME;

namespace {

const QChar kFullWidthColon(0xFF1A);

// The record's memory under this user's name, opened only when it is this
// user's alone and large enough to map whole; -1 otherwise. The library
// makes a record open to others anew before writing, so such a record holds
// nothing it wrote and may hold what another user put there.
int openOwnRecord(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW, 0);
  if (fd == -1) {
    std::perror("shm_open");
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0077) != 0 ||
      st.st_size < kDisplayRecordSize) {
    std::fprintf(stderr, "shm_open: %s is not this user's display record\n", name.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Takes the text of a present record; false when the record holds none.
bool takeText(const unsigned char* record, QByteArray& text) {
  std::int32_t flag = 0;
  std::memcpy(&flag, record, sizeof flag);
  if (flag != 1) return false;
  const unsigned char* start = record + kDisplayTextOffset;
  const std::size_t room = kDisplayRecordSize - kDisplayTextOffset;
  const void* zero = std::memchr(start, 0, room);
  const std::size_t length = zero != nullptr ? static_cast<const unsigned char*>(zero) - start : room;
  text = QByteArray(reinterpret_cast<const char*>(start), static_cast<int>(length));
  return true;
}

}  // namespace

QList<QPair<QString, QString>> parseFields(const QByteArray& xml) {
  QList<QPair<QString, QString>> lines;
  QDomDocument document;
  if (!document.setContent(xml, false)) return lines;
  const QDomElement fields = document.documentElement().firstChildElement("Fields");
  if (fields.isNull()) return lines;
  for (QDomNode node = fields.firstChild(); !node.isNull(); node = node.nextSibling()) {
    if (!node.isElement()) continue;
    const QDomElement field = node.toElement();
    QString caption = field.attribute("name").trimmed();
    if (caption.endsWith(kFullWidthColon) || caption.endsWith(QLatin1Char(':'))) caption.chop(1);
    if (!caption.isEmpty()) lines.append(qMakePair(caption, field.text()));
  }
  return lines;
}

void read_from_shm(QString& text) {
  // The names the library wrote under (another user's object at a fixed
  // name is passed by alike).
  const std::string shmName = PerUserShmName(kDisplayShmName);
  const std::string semName = PerUserSemName(kDisplaySemName);
  const int fd = openOwnRecord(shmName);
  if (fd == -1) return;
  // Made as the library makes it, should it be missing; another user's is
  // never used.
  OwnSemaphore sem(semName);
  if (sem.get() == nullptr) {
    close(fd);
    return;
  }
  void* mapped = mmap(nullptr, kDisplayRecordSize, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    close(fd);
    return;
  }
  if (!timedSemWait(sem.get(), kDisplaySemWaitMs)) {
    std::perror("sem_open");
    munmap(mapped, kDisplayRecordSize);
    close(fd);
    return;
  }
  QByteArray xml;
  const bool present = takeText(static_cast<const unsigned char*>(mapped), xml);
  sem_post(sem.get());
  munmap(mapped, kDisplayRecordSize);
  close(fd);
  if (!present) return;
  // The record is shown once.
  shm_unlink(shmName.c_str());
  sem_unlink(semName.c_str());
  for (const auto& line : parseFields(xml)) text += line.first + kFullWidthColon + line.second + "\n";
}

}  // namespace popwin
