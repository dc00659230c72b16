// The compiler link: in development mode the engine starts the script
// compiler "system\KTCom\KTCom.exe" and takes the compiled files from it
// through two shared-memory blocks, which become the registered-file list.
#pragma once

#include <cstddef>
#include <cstdint>

// Control block layout (little-endian u32 fields unless noted).
constexpr size_t COMPILER_CONTROL_SIZE = 512;
constexpr size_t COMPILER_FINISHED = 0;      // compiler: 1 = result fields valid
constexpr size_t COMPILER_RESULT_READY = 4;  // engine: 1 = result block exists
constexpr size_t COMPILER_STATUS = 12;       // compiler: u8, 1 = success
constexpr size_t COMPILER_FILE_COUNT = 16;   // compiler
constexpr size_t COMPILER_RESULT_SIZE = 20;  // compiler; 0 is taken as 16
constexpr size_t COMPILER_VERSION = 128;     // engine: 555
constexpr size_t COMPILER_FOLDER = 132;      // program folder in, working folder out

// The shared-memory names. Each running copy has its own pair: the engine's
// process id follows the name, and the engine hands both full names to the
// compiler on its command line ("KTCom.exe kt CONTROL RESULT"). The value of
// the environment variable KESTREL_SHM_PREFIX (empty when unset) goes in
// front, so that parallel test runs never meet.
constexpr const char* COMPILER_CONTROL_NAME = "KestrelCompilerFileMapObject";
constexpr const char* COMPILER_RESULT_NAME = "KestrelCompilerFileMapObject2";
constexpr const char* COMPILER_SHM_PREFIX_ENV = "KESTREL_SHM_PREFIX";
// The POSIX shared-memory object name ("/" + prefix + name + "." + pid) of
// the engine copy `ownerPid`; with 0, the name an engine that hands no names
// on the command line uses ("/" + prefix + name).
void CompilerShmName(const char* name, int32_t ownerPid, char* out, size_t cap);

// The compiler program, relative to the program folder.
constexpr const char* COMPILER_PROGRAM = "system\\KTCom\\KTCom.exe";

// Runs while the compiler works (start-up puts InitEngineCore here); null
// runs nothing.
extern void (*g_compilerLinkOverlap)();

// 0 when the compiler program can be opened; else 1 after error 104120
// naming a ".kar" file that was passed over as not a pack (a pack with a
// damaged header), or error 100000 (fatal, titled "License Information").
int32_t CheckCompilerPresent();
// 0 on success (the registered-file list holds the compiled files and the
// working folder is current); 1 or -1 on failure. A quit request while the
// compiler works ends the compiler (SIGTERM, then SIGKILL) and gives 1.
int32_t RunScriptCompiler();
// Drops the registered files the link made (tests).
void FreeCompilerResult();
