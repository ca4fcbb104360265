#pragma once
// The only place that reads or changes libharu's internal records (a page's
// attributes, a dictionary's stream and filter, the document's stream).
// The public API has no way to do these three things, and each saves time
// or memory on batches of thousands of pages:
//
//  - the page's operators are built by PdfDocument as text and appended to
//    the page's content stream in one write, instead of one library call
//    per operator;
//  - a finished page or a placed image is deflated at once, so a batch
//    holds each page at the size it will have in the file;
//  - the document is saved through a writer that passes it to the file as
//    it is written, so the whole file is never in memory twice.
//
// The layouts were read from libharu 2.3.0. The build refuses any other
// version (libharu_internals.cpp), and pdf_generator_test writes a document
// through every function here and reads it back with poppler, so a library
// update breaks the build or a test, never the documents.
#include <hpdf.h>

#include <string_view>

namespace tivoran::libharu {

// Appends PDF operators to the page's content stream. Answers the library's status.
HPDF_STATUS anadir_a_pagina(HPDF_Page page, std::string_view operadores);

// Deflates the page's content stream now (see comprimir_ya).
void comprimir_pagina_ya(HPDF_Page page);

// Deflates an object's memory stream in place and marks it /FlateDecode, so
// the save writes it as it is. An object that cannot be handled this way
// (not a memory stream, already filtered by hand, not meant to be
// deflated) is left to the library, which compresses it at the save.
void comprimir_ya(HPDF_Dict objeto);

// Saves the document through `escribir` instead of the library's own
// memory stream. `dato` reaches `escribir` through dato_de_escritor().
using Escritor = HPDF_STATUS (*)(HPDF_Stream, const HPDF_BYTE*, HPDF_UINT);
HPDF_STATUS guardar_con_escritor(HPDF_Doc doc, Escritor escribir, void* dato);

// The `dato` given to guardar_con_escritor, inside its writer.
void* dato_de_escritor(HPDF_Stream stream);

}  // namespace tivoran::libharu
