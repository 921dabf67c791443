// The handler's cookie map. The map itself arrives with the cookie manager;
// until then clearing it only writes its line.

#include "DetailedLog.h"
#include "SimpleHandler.h"

void SimpleHandler::ClearCookieMap() { FLOW_LOG(LOG_INFO, "ClearCookieMap"); }
