#pragma once

#include "AE_Effect.h"
#include "PropertyList.h"

#include <memory>
#include <string>

namespace hostsim {

struct HostOptions;

// A loaded plug-in module. Modules stay loaded until the process ends, as a host keeps its
// plug-ins until it quits.
class Module {
public:
  enum class Flavour { MacBundle, WindowsModule };

  // A macOS bundle folder (the executable named by Contents/Info.plist in Contents/MacOS) or a
  // Windows module file. As a host does, it reads the plug-in's property list before it loads any
  // code: a bundle's from Contents/Resources/<executable>.rsrc, a module's from its "PIPL"
  // resource with the module loaded as a data file; the list must describe an effect and name its
  // entry point for this flavour, which is the function looked up (dlopen and dlsym for a bundle,
  // LoadLibraryW and GetProcAddress for a module). Null with a message in error when it is no
  // effect plug-in.
  static std::unique_ptr<Module> Load(const std::string& path, std::string& error);
  // An entry point linked into this program, driven like the macOS bundle at the given folder
  // (which answers the platform-data queries): for tests that reach the adapter's own functions.
  // No property list is read.
  static std::unique_ptr<Module> InProcess(PF_EffectEntryPoint entry, const std::string& bundle);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  PF_EffectEntryPoint entry() const { return entryPoint; }
  Flavour flavour() const { return kind; }
  const std::string& path() const { return location; }      // the bundle folder or the file
  const std::string& binaryPath() const { return binary; }  // what was loaded
  const PropertyList& properties() const { return list; }
  const std::string& propertiesPath() const { return listLocation; }  // where the list was read
  // Answers a platform-data selector: a bundle its reference (6) and path (2), a module its
  // instance handle (4); an error for a selector this flavour does not know.
  PF_Err platformData(A_long selector, void* data, const HostOptions& options) const;

private:
  Module() = default;
  Flavour kind = Flavour::WindowsModule;
  std::string location;
  std::string binary;
  PropertyList list;
  std::string listLocation;
  void* library = nullptr;   // dlopen handle of a bundle's executable
  void* instance = nullptr;  // HMODULE of a Windows module
  PF_EffectEntryPoint entryPoint = nullptr;
  void* bundleRef = nullptr;  // CFBundleRef of a macOS bundle
};

}  // namespace hostsim
