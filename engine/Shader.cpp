#include "Shader.h"

#include "Context.h"
#include "ShaderTreller.h"
#include "Utils.h"
#include "ustl/utf8.h"

#include <cstdio>

Shader Shader::invalid;

const char* const Shader::Preamble = "#define SWIZZLE gbar\n#define KORRIN 1\n";
const char* const Shader::VertexSource =
    "void main() { gl_Position = gl_Vertex; gl_TexCoord[0] = gl_MultiTexCoord0; gl_TexCoord[1] = "
    "gl_MultiTexCoord1; gl_TexCoord[2] = gl_MultiTexCoord2; gl_TexCoord[3] = gl_MultiTexCoord3; gl_FrontColor = "
    "gl_Color; }";

namespace {

constexpr GLsizei LogSize = 4096;
constexpr GLsizei UniformNameSize = 128;

uint32_t typeOfUniform(GLenum glType) {
  switch (glType) {
    case GL_FLOAT: return Parameter::FLOAT;
    case GL_FLOAT_VEC2: return Parameter::POINT2D;
    case GL_FLOAT_VEC3: return Parameter::POINT;
    case GL_FLOAT_VEC4: return Parameter::COLOR;
    case GL_INT: return Parameter::POPUP;
    case GL_BOOL: return Parameter::BOOL;
    case GL_SAMPLER_2D: return Parameter::LAYER;
    default: return Parameter::UNKNOWN;
  }
}

// Uniforms the engine or the script fills on its own; the host never shows them.
bool isInternal(const std::string& name) {
  return name == "sInput0" || name == "resolution" || name == "time" || name == "_height_" ||
         name.find("s_Texture") != std::string::npos;
}

}  // namespace

Shader::Shader() = default;

Shader::~Shader() {
  if (vertexShader) glDeleteShader(vertexShader);
  if (fragmentShader) glDeleteShader(fragmentShader);
  if (program) glDeleteProgram(program);
}

bool Shader::init() {
  release();
  vertexShader = glCreateShader(GL_VERTEX_SHADER);
  fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
  program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  return compile(vertexShader, VertexSource);
}

bool Shader::init(const std::string& shaderName, const std::string& text) {
  std::wstring wideName;
  // Decoded, never guessed: a name that is not UTF-8 could only ever find a file it does not mean.
  const bool named = ustl::utf8_decode(shaderName, wideName);
  init();
  name = wideName;
  if (!named) {
    error = "Shader name is not valid UTF-8!";
    return false;
  }
  if (!text.empty()) return load(text);
  // With no folder of its own the file is where the effect's other files are: in the archive by
  // its name, or else in the working folder, never at the root of the file system.
  const std::wstring& folder = Context::Current().basePath;
  const std::wstring file = name + L".frag";
  return load(folder.empty() ? file : folder + Utils::PathSeparator + file);
}

void Shader::release() {
  if (vertexShader) glDeleteShader(vertexShader);
  if (fragmentShader) glDeleteShader(fragmentShader);
  if (program) glDeleteProgram(program);
  vertexShader = fragmentShader = program = 0;
  error.clear();
}

bool Shader::load(const std::wstring& filePath) {
  if (filePath.empty()) return false;
  path = filePath;
  std::string text = Utils::ReadWholeTextFile(filePath);
  if (text.empty()) {
    error = "Shader file not found or shader is empty!";
    return false;
  }
  return load(text);
}

bool Shader::load(const std::string& text) {
  if (text.empty()) return false;
  uniforms.clear();
  uniformLocations.clear();
  paramIndices.clear();
  // The text may be this shader's own source (reload).
  std::string rewritten = ShaderTreller::addOutputSwizzle(text);
  source = text;
  rewritten = ShaderTreller::addTextureFlip(rewritten);
  rewritten = ShaderTreller::addTextureLodFlip(rewritten);
  rewritten = ShaderTreller::replaceCubemaps(rewritten);
  if (!compile(fragmentShader, rewritten)) return false;

  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[LogSize] = {};
    glGetProgramInfoLog(program, LogSize, nullptr, log);
    error = std::string("Program linking failed:\n") + log;
    return false;
  }
  gatherUniforms();
  error.clear();
  return true;
}

bool Shader::reload(bool fromSource) {
  bool made = init();
  bool loaded = fromSource ? load(std::string(source)) : load(std::wstring(path));
  return made && loaded;
}

bool Shader::compile(GLuint shader, const std::string& text) {
  const GLchar* strings[2] = {Preamble, text.c_str()};
  glShaderSource(shader, 2, strings, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) {
    error.clear();
    return true;
  }
  char log[LogSize] = {};
  glGetShaderInfoLog(shader, LogSize, nullptr, log);
  error = std::string("Shader compilation failed:\n") + log;
  return false;
}

bool Shader::begin() {
  if (!error.empty() || !usable()) return false;
  glUseProgram(program);
  nextTextureUnit = 0;
  return true;
}

void Shader::end() {}

void Shader::gatherUniforms() {
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  const Context& context = Context::Current();
  std::vector<Parameter> records;
  for (GLint index = 0; index < count; ++index) {
    char uniformName[UniformNameSize] = {};
    GLsizei length = 0;
    GLint size = 0;
    GLenum glType = 0;
    glGetActiveUniform(program, GLuint(index), UniformNameSize, &length, &size, &glType, uniformName);
    if (size == 0) continue;
    Parameter record;
    record.name = uniformName;
    record.arraySize = size;
    // Array and unknown uniforms stay UNKNOWN and are simply never set: failing the whole shader for
    // them would stop every pass of the effect over one uniform the script cannot fill anyway.
    record.type = size >= 2 ? uint32_t(Parameter::UNKNOWN) : typeOfUniform(glType);
    record.flags = isInternal(record.name) ? uint32_t(Parameter::Hidden) : 0u;
    record.location = getUniformLocation(uniformName);
    // A master parameter of the same name decides the type (a sampler fed by a TEXTURE parameter).
    for (uint32_t i = 0, n = context.GetNumParams(); i < n; ++i) {
      const Parameter& master = context.GetParamByIdx(i);
      if (master.name == record.name) {
        record.type = master.type;
        break;
      }
    }
    records.push_back(std::move(record));
  }
  uniforms = std::move(records);
}

void Shader::applyParameters() {
  // Samplers go last: the size vectors they fill are uniforms with records of their own, whose
  // values (never set by the script) would otherwise overwrite the sizes when the GL lists them later.
  for (const Parameter& record : uniforms) {
    switch (record.type) {
      case Parameter::FLOAT:
      case Parameter::ANGLE: glUniform1f(record.location, record.value.f[0]); break;
      case Parameter::POINT: glUniform3fv(record.location, 1, record.value.f); break;
      case Parameter::COLOR: glUniform4fv(record.location, 1, record.value.f); break;
      case Parameter::POINT2D: glUniform2fv(record.location, 1, record.value.f); break;
      case Parameter::BOOL:
      case Parameter::POPUP: glUniform1iv(record.location, 1, record.value.i); break;
      default: break;
    }
  }
  for (const Parameter& record : uniforms) {
    if (record.type != Parameter::LAYER) continue;
    const int unit = nextTextureUnit;
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, GLuint(record.value.i[0]));
    glUniform1i(record.location, unit);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    applyTextureParameters(w, h);
    ++nextTextureUnit;
  }
}

void Shader::applyTextureParameters(int w, int h) {
  const float size[4] = {float(w), float(h), 1.0f / float(w), 1.0f / float(h)};
  char uniformName[64];
  for (const char* format : {"s_Texture%dParams", "Texture%dParams"}) {
    std::snprintf(uniformName, sizeof uniformName, format, nextTextureUnit);
    GLint location = getUniformLocation(uniformName);
    if (location != -1) glUniform4fv(location, 1, size);
  }
}

GLint Shader::getUniformLocation(const char* uniformName) {
  auto it = uniformLocations.find(uniformName);
  if (it != uniformLocations.end()) return it->second;
  GLint location = glGetUniformLocation(program, uniformName);
  uniformLocations.emplace(uniformName, location);
  return location;
}

int Shader::getParamLocation(const char* uniformName) {
  auto it = paramIndices.find(uniformName);
  if (it != paramIndices.end()) return it->second;
  for (size_t i = 0; i < uniforms.size(); ++i) {
    if (uniforms[i].name == uniformName) {
      paramIndices.emplace(uniformName, int(i));
      return int(i);
    }
  }
  return -1;
}

Parameter& Shader::getParameterInfo(const std::string& uniformName) {
  static Parameter none;
  int index = getParamLocation(uniformName.c_str());
  if (index < 0 || size_t(index) >= uniforms.size()) {
    // Callers may write into what they get; the empty record must stay empty for the next one.
    none = Parameter();
    return none;
  }
  return uniforms[size_t(index)];
}

void Shader::render(bool flip) {
  if (!error.empty()) return;
  applyParameters();
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_QUADS);
  glTexCoord2i(0, flip ? 1 : 0);
  glVertex3i(-1, -1, 0);
  glTexCoord2i(1, flip ? 1 : 0);
  glVertex3i(1, -1, 0);
  glTexCoord2i(1, flip ? 0 : 1);
  glVertex3i(1, 1, 0);
  glTexCoord2i(0, flip ? 0 : 1);
  glVertex3i(-1, 1, 0);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}
