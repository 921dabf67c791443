#pragma once
// Names of the client's POSIX semaphores for one running client. The
// browser process draws a fresh instance tag at start and hands it to its
// renderers; every semaphore name is the fixed name of ClientDefine.h, ".",
// and the tag. Nobody else can know the names in advance, so a client never
// opens another user's semaphore (or one made to block it) and never meets
// one of another instance.

#include <string>

// 16 hexadecimal digits from the kernel's random source; empty on failure.
std::string NewChannelTag();

// The tag of this process (empty until set: the fixed names alone).
void SetChannelTag(const std::string& strTag);
const std::string& ChannelTag();

// strBase + "." + the tag, or strBase alone while no tag is set.
std::string ChannelName(const char* pszBase);

// Removes this user's semaphores of the client under strBase whose tag is
// not the current one: what a client of this user that ended without
// cleaning up left in /dev/shm. Only for the holder of the single-instance
// lock.
void RemoveStaleChannels(const char* pszBase);
