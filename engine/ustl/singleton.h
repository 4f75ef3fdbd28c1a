// Process-wide singletons of the plug-in.
#pragma once

namespace ustl {

// One instance for the process, a function-local static built on first use and destroyed at
// module unload.
template <class T>
class static_singleton {
public:
  static T& getInstance() {
    static T instance;
    return instance;
  }

protected:
  static_singleton() = default;
  ~static_singleton() = default;
};

// One instance for the process, allocated on the heap on first access; callers never see null.
// Only its owner ends it, through destroyInstance.
template <class T>
class dynamic_singleton {
public:
  static T& getInstance() {
    if (!instancePointer()) instancePointer() = new T();
    return *instancePointer();
  }
  static bool hasInstance() { return instancePointer() != nullptr; }
  static void destroyInstance() {
    delete instancePointer();
    instancePointer() = nullptr;
  }

protected:
  dynamic_singleton() = default;
  ~dynamic_singleton() = default;

private:
  static T*& instancePointer() {
    static T* instance = nullptr;
    return instance;
  }
};

}  // namespace ustl
