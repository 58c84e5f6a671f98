/*
 * Defines only the constructor, which passes the parent to QObject.
 */
#include "Datalayer/WpaSupplicantConfWriter.h"

WpaSupplicantConfWriter::WpaSupplicantConfWriter(QObject* parent) : QObject(parent) {}
