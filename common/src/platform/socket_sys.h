#pragma once
// The system's socket headers. Both platforms offer the same address structures and inet_ntop,
// so the code that only reads addresses is written once.
#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
