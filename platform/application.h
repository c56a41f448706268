#pragma once
int RunZorvant(int argc, char** argv);
