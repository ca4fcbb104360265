/* Writes a small import workbook used as the fuzzer's starting point:
   header, text, number, date, formula and boolean cells, two sheets. */
#include <xlsxwriter.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  lxw_workbook* libro = workbook_new(argv[1]);
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Estudiantes");
  lxw_format* fecha = workbook_add_format(libro);
  format_set_num_format(fecha, "yyyy-mm-dd");
  const char* encabezado[] = {"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"};
  for (int c = 0; c < 4; ++c) worksheet_write_string(hoja, 0, (lxw_col_t)c, encabezado[c], NULL);
  worksheet_write_string(hoja, 1, 0, "GOMA080512HDFRRNA1", NULL);
  worksheet_write_string(hoja, 1, 1, "Ana Gómez", NULL);
  worksheet_write_number(hoja, 1, 2, 1, NULL);
  worksheet_write_formula_num(hoja, 1, 3, "=\"Matutino\"", NULL, 0);
  worksheet_write_number(hoja, 2, 0, 45000, fecha);
  worksheet_write_boolean(hoja, 2, 1, 1, NULL);
  workbook_add_worksheet(libro, "Otra");
  return workbook_close(libro) == LXW_NO_ERROR ? 0 : 1;
}
