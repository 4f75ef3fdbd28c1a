// The host of our own, whole: a plug-in module loaded and driven as After Effects or Premiere Pro
// would drive it (Host.h), with the frames, worlds and records it keeps. Its own sources include
// only the headers they need; tests, tools and benchmarks include this one.
#pragma once

#include "App.h"
#include "Call.h"
#include "Callback.h"
#include "Callbacks.h"
#include "Canvas.h"
#include "Fault.h"
#include "Frame.h"
#include "FrameSettings.h"
#include "Host.h"
#include "HostOptions.h"
#include "Instance.h"
#include "Module.h"
#include "Names.h"
#include "Panel.h"
#include "PropertyList.h"
#include "Records.h"
#include "UIEvent.h"
#include "World.h"
