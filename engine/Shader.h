#pragma once

#include "GL.h"
#include "Parameter.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// One GLSL program: the fixed vertex shader and an effect's fragment shader, with one Parameter
// record per active uniform.
class Shader {
public:
  class Factory;
  static Shader invalid;

  static const char* const Preamble;
  static const char* const VertexSource;

  Shader();
  virtual ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  virtual bool init();
  bool init(const std::string& name, const std::string& source);
  virtual void release();
  virtual bool load(const std::wstring& path);
  virtual bool load(const std::string& source);
  virtual bool reload(bool fromSource);
  virtual bool begin();
  virtual void end();
  virtual void render(bool flip);

  bool compile(GLuint shader, const std::string& source);
  void gatherUniforms();
  void applyParameters();
  void applyTextureParameters(int width, int height);
  GLint getUniformLocation(const char* name);
  int getParamLocation(const char* name);
  Parameter& getParameterInfo(const std::string& name);

  bool usable() const { return program != 0 && vertexShader != 0 && fragmentShader != 0; }

  std::wstring name;
  std::wstring path;
  std::string error;
  std::string source;
  GLuint vertexShader = 0;
  GLuint fragmentShader = 0;
  GLuint program = 0;
  int nextTextureUnit = 0;
  std::vector<Parameter> uniforms;
  // Transparent comparisons: lookups by C string build no std::string on the per-draw path.
  std::map<std::string, GLint, std::less<>> uniformLocations;
  std::map<std::string, int, std::less<>> paramIndices;
};
