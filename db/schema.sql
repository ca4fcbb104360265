-- Schema of the school-office store. Created once by tivoran-setup, which
-- stamps it with the format number kFormatoAlmacen (src/core/store.h). A
-- change here needs a new format and its upgrade step in store_setup.cpp, so
-- that an upgraded store ends up exactly like a new one.

CREATE TABLE Parametros (
    nombre TEXT PRIMARY KEY NOT NULL,
    valor  TEXT
);

CREATE TABLE Usuarios (
    id_usuario    INTEGER PRIMARY KEY,
    nombre        TEXT NOT NULL,
    rol           TEXT NOT NULL,
    username      TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    activo        INTEGER NOT NULL DEFAULT 1 CHECK (activo IN (0, 1))
);

CREATE TABLE LogActividad (
    id_log     INTEGER PRIMARY KEY,
    id_usuario INTEGER REFERENCES Usuarios (id_usuario),
    accion     TEXT NOT NULL,
    detalle    TEXT,
    fecha      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'))
);

CREATE TABLE Grados (
    id_grado     INTEGER PRIMARY KEY,
    nombre_grado TEXT NOT NULL UNIQUE
);

CREATE TABLE CamposFormativos (
    id_campo INTEGER PRIMARY KEY,
    nombre   TEXT NOT NULL
);

CREATE TABLE Asignaturas (
    id_asignatura INTEGER PRIMARY KEY,
    nombre        TEXT NOT NULL,
    id_campo      INTEGER REFERENCES CamposFormativos (id_campo),
    es_asistencia INTEGER NOT NULL DEFAULT 0 CHECK (es_asistencia IN (0, 1))
);

CREATE TABLE AsignaturaGrado (
    id_asignatura INTEGER NOT NULL REFERENCES Asignaturas (id_asignatura),
    id_grado      INTEGER NOT NULL REFERENCES Grados (id_grado),
    PRIMARY KEY (id_asignatura, id_grado)
);

CREATE TABLE Estudiantes (
    id_estudiante    INTEGER PRIMARY KEY,
    folio            TEXT NOT NULL,
    curp             TEXT NOT NULL UNIQUE,
    nombre_completo  TEXT,
    fecha_nacimiento TEXT,
    grupo            TEXT,
    turno            TEXT,
    cct              TEXT NOT NULL,
    estatus          TEXT,
    ciclo_escolar    TEXT,
    ruta_foto_qr     TEXT,
    ruta_foto        TEXT
);

-- Grades are written with insert-or-replace on these four columns.
CREATE TABLE Calificaciones (
    id_estudiante INTEGER NOT NULL REFERENCES Estudiantes (id_estudiante),
    id_asignatura INTEGER NOT NULL REFERENCES Asignaturas (id_asignatura),
    periodo       INTEGER NOT NULL,
    calificacion  REAL,
    ciclo_escolar TEXT NOT NULL,
    UNIQUE (id_estudiante, ciclo_escolar, periodo, id_asignatura)
);

-- Where each student was in each cycle that has been closed: the new-cycle
-- step writes one row per student of the cycle it closes, and moves only the
-- students it promotes; a past year's report card reads its group from here.
CREATE TABLE HistorialCiclos (
    id_estudiante INTEGER NOT NULL REFERENCES Estudiantes (id_estudiante),
    ciclo_escolar TEXT NOT NULL,
    grupo         TEXT,
    turno         TEXT,
    estatus       TEXT,
    PRIMARY KEY (id_estudiante, ciclo_escolar)
);
-- The student list of a past cycle.
CREATE INDEX idx_historial_ciclo ON HistorialCiclos (ciclo_escolar);

-- Lists, rosters and indicators select the students of the current cycle by
-- group, shift and status.
CREATE INDEX idx_estudiantes_ciclo_grupo ON Estudiantes (ciclo_escolar, grupo, turno);
-- Within a cycle this keeps registration order, so the student table needs no sort.
CREATE INDEX idx_estudiantes_ciclo ON Estudiantes (ciclo_escolar);
-- Group letters of a grade are read across every cycle.
CREATE INDEX idx_estudiantes_grupo ON Estudiantes (grupo);
CREATE INDEX idx_estudiantes_ciclo_estatus ON Estudiantes (ciclo_escolar, estatus);
-- A folio names the student's QR and photo files: two students never share one.
CREATE UNIQUE INDEX idx_estudiantes_folio ON Estudiantes (folio);
-- Indicators read a student's grades of a cycle without touching the table.
CREATE INDEX idx_calificaciones_estudiante_cubre ON Calificaciones (id_estudiante, ciclo_escolar, periodo, id_asignatura, calificacion);
CREATE INDEX idx_asignaturagrado_grado ON AsignaturaGrado (id_grado);
