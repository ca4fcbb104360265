#include "documents/libharu_internals.h"

#include <hpdf_version.h>
#include <zlib.h>

#include <string>
#include <vector>

// The records below (HPDF_PageAttr, HPDF_Dict_Rec, HPDF_Doc_Rec,
// HPDF_Stream_Rec) were read from this version. Before allowing another,
// compare those records in its headers and run pdf_generator_test.
#if HPDF_VERSION_ID != 20300
#error "libharu_internals.cpp was written for libharu 2.3.0; check the internal records against this version"
#endif

namespace tivoran::libharu {

namespace {

// The save's callback for a stream we deflated: the library writes the bytes
// as they are and is told here to name their filter.
HPDF_STATUS nombrar_flate(HPDF_Dict, HPDF_Stream stream) {
  return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012");
}

HPDF_PageAttr atributos(HPDF_Page page) { return static_cast<HPDF_PageAttr>(page->attr); }

}  // namespace

HPDF_STATUS anadir_a_pagina(HPDF_Page page, std::string_view operadores) {
  return HPDF_Stream_Write(atributos(page)->stream, reinterpret_cast<const HPDF_BYTE*>(operadores.data()),
                           static_cast<HPDF_UINT>(operadores.size()));
}

void comprimir_pagina_ya(HPDF_Page page) { comprimir_ya(atributos(page)->contents); }

void comprimir_ya(HPDF_Dict objeto) {
  if (!objeto || !objeto->stream || objeto->stream->type != HPDF_STREAM_MEMORY || objeto->write_fn ||
      objeto->filter != HPDF_STREAM_FILTER_FLATE_DECODE) {
    return;
  }
  HPDF_Stream stream = objeto->stream;
  std::string plano;
  plano.reserve(stream->size);
  for (HPDF_UINT i = 0, n = HPDF_MemStream_GetBufCount(stream); i < n; ++i) {
    HPDF_UINT largo = 0;
    const HPDF_BYTE* datos = HPDF_MemStream_GetBufPtr(stream, i, &largo);
    if (!datos) return;
    plano.append(reinterpret_cast<const char*>(datos), largo);
  }
  if (plano.size() != stream->size) return;
  uLongf largo = compressBound(static_cast<uLong>(plano.size()));
  std::vector<Bytef> comprimido(largo);
  if (compress2(comprimido.data(), &largo, reinterpret_cast<const Bytef*>(plano.data()),
                static_cast<uLong>(plano.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return;
  }
  HPDF_MemStream_FreeData(stream);
  HPDF_Stream_Write(stream, comprimido.data(), static_cast<HPDF_UINT>(largo));
  objeto->filter = HPDF_STREAM_FILTER_NONE;
  objeto->write_fn = nombrar_flate;
}

HPDF_STATUS guardar_con_escritor(HPDF_Doc doc, Escritor escribir, void* dato) {
  HPDF_Stream escritor = HPDF_CallbackWriter_New(doc->mmgr, escribir, dato);
  if (!escritor) return HPDF_GetError(doc) != HPDF_OK ? HPDF_GetError(doc) : HPDF_FAILD_TO_ALLOC_MEM;
  // The library saves into doc->stream; the writer takes its place for the save only.
  HPDF_Stream propio = doc->stream;
  doc->stream = escritor;
  const HPDF_STATUS estado = HPDF_SaveToStream(doc);
  doc->stream = propio;
  HPDF_Stream_Free(escritor);
  return estado;
}

void* dato_de_escritor(HPDF_Stream stream) { return stream->attr; }

}  // namespace tivoran::libharu
