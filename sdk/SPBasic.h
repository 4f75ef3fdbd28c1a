// The host's basic suite: the one table through which every other suite is acquired by name and
// version, and released again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SPErr;
typedef unsigned char SPBoolean;

enum {
  kSPNoError = 0,
  // The host has no suite of that name and version.
  kSPSuiteNotFoundError = 0x53214E46,  // 'S!NF'
  kSPBadParameterError = 0x50617221,   // 'Par!'
};

typedef struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
  SPBoolean (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  SPErr (*ReallocateBlock)(void* block, size_t newSize, void** newblock);
  SPErr (*Undefined)(void);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif
