-- Seed of a new store: the curriculum and the institutional parameters.
-- The first administrator and the school cycle are added by tivoran-setup.

INSERT INTO Grados (id_grado, nombre_grado) VALUES
    (1, '1er Grado'),
    (2, '2do Grado'),
    (3, '3er Grado');

INSERT INTO CamposFormativos (id_campo, nombre) VALUES
    (1, 'LENGUAJES'),
    (2, 'SABERES Y PENSAMIENTO CIENTÍFICO'),
    (3, 'ÉTICA, NATURALEZA Y SOCIEDADES'),
    (4, 'DE LO HUMANO Y LO COMUNITARIO');

INSERT INTO Asignaturas (id_asignatura, nombre, id_campo, es_asistencia) VALUES
    (1,  'ESPAÑOL',                   1, 0),
    (2,  'INGLÉS',                    1, 0),
    (3,  'ARTES',                     1, 0),
    (4,  'MATEMÁTICAS',               2, 0),
    (5,  'BIOLOGÍA',                  2, 0),
    (6,  'FÍSICA',                    2, 0),
    (7,  'QUÍMICA',                   2, 0),
    (8,  'GEOGRAFÍA',                 3, 0),
    (9,  'HISTORIA',                  3, 0),
    (10, 'FORMACIÓN CÍVICA Y ÉTICA',  3, 0),
    (11, 'TECNOLOGÍA',                4, 0),
    (12, 'EDUCACIÓN FÍSICA',          4, 0),
    (13, 'TUTORÍA',                   4, 0),
    (14, 'ASISTENCIA',                NULL, 1);

-- Subjects taught in every grade.
INSERT INTO AsignaturaGrado (id_asignatura, id_grado)
    SELECT a.id_asignatura, g.id_grado
    FROM Asignaturas a CROSS JOIN Grados g
    WHERE a.id_asignatura IN (1, 2, 3, 4, 9, 10, 11, 12, 13, 14);

-- The science of each grade, and geography in the first.
INSERT INTO AsignaturaGrado (id_asignatura, id_grado) VALUES
    (5, 1),
    (8, 1),
    (6, 2),
    (7, 3);

INSERT INTO Parametros (nombre, valor) VALUES
    ('NOMBRE_INSTITUCION', 'Escuela Secundaria de Ejemplo Tivoran'),
    ('CCT_INSTITUCION', '00DES0000Z'),
    ('DIRECTOR_NOMBRE', ''),
    ('FECHA_INICIO_PREINSCRIPCION', ''),
    ('FECHA_FIN_PREINSCRIPCION', ''),
    ('FECHA_INICIO_INSCRIPCION', ''),
    ('FECHA_CIERRE_MOVIMIENTOS', '');
