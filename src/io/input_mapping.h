// InputMapping and the memory-mapping helpers over the operating system.
#pragma once

#include <cstdint>

struct InputMapping { uint8_t* pData; uint32_t dataLength; uint8_t* pMapped; uint32_t mappedLength; };

int mapFileCopyOnWrite(int fd, InputMapping* mapping);
int measureFileFromCursor(int fd, uint32_t* pStart, uint32_t* pLength);
int protectMapRange(void* address, uint32_t length, int writable, InputMapping* mapping);
void releaseInputMapping(InputMapping* mapping);
