// The dialogue's own texts, for the tests that expect whole consoles: prompts, menus and
// the window-side confirmation, byte for byte.
#ifndef TALVEX_TESTS_SUPPORT_DIALOGUE_TEXTS_H
#define TALVEX_TESTS_SUPPORT_DIALOGUE_TEXTS_H

#include <string>

namespace dialogue_texts {

// Holds the console texts as constants, so that a test can join them in the order of its run and
// compare the result with the whole output. Every blank, tab, line break and spelling counts in
// such a comparison. The constants hold prompts only, without typed answers or computed results;
// confirm() alone fills in values.
inline const std::string kFolderQ = "\n\n\tName of the File Folder located in the Directory C:\\images? ";
inline const std::string kNetQ = "\n\tName of the drainage network file (whitout any extension) ? ";
// The title is kept apart from the choices, so each can be expected separately.
inline const std::string kImageTitle = "\n\tImage type:";
inline const std::string kImageChoices = "\n\t\t0 ====> raster\n\t\t1 ====> bitmap\n\t\t2 ====> ascii\n\t\t";
inline const std::string kLinesQ = "\n\tNumber of lines   ? ";
inline const std::string kColsQ = "\n\tNumber of columns ? ";
inline const std::string kNetPixQ = "\n\tPixel size (real) ? ";
inline const std::string kDemQ = "\n\n\tName of DEM File (without any extension) ? ";
// Here ascii is choice 1, while in kImageChoices it is 2, so the two menus cannot stand in for
// each other.
inline const std::string kFormat = "\n\tFormat Type :\n\t\t0 ====> raster\n\t\t1 ====> ascii\n\t\t";
inline const std::string kDemType = "\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t";
inline const std::string kDemPixQ = "\n\tPixel size ? ";
inline const std::string kPixMetersQ = "\n\tPixel Size (in meters) ? ";
// The choices 0 to 3 follow the order of the Unit enumerators in answers.h. The first literal is
// made a std::string because two literals cannot be joined with +.
inline const std::string kUnitMenu = std::string("\n\n\tAre these values\n\t\t0 ====> in meters") +
                                     "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters" +
                                     "\n\t\t3 ====> in millimeters\n\t\t";
inline const std::string kGenericQ = "\n\n\tGeneric name of the file series to be created (without any extension)? ";
inline const std::string kGreyQ = "\n\tValue of the gray tone used to define the drainage network? ";
inline const std::string kTreatTitle = "\n\tType of treatment:";
inline const std::string kTreatChoices = std::string("\n\t\t0 ====> statistical study of the river network length") +
                                         "\n\t\t1 ====> dissection density\n\t\t";
inline const std::string kDissection = "\n\tDissection density:";
// Yes is 0 here and in kNormMenu, the reverse of the menu in confirm().
inline const std::string kInfoMenu = std::string("\n\n\tSome information about this treatment?") +
                                     "\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t";
inline const std::string kExplanation =
    std::string("\n\tNote that the value of the ratio river length/square quadrant (km/km2)") +
    "\n\tdecreases as the size of the quadrant increases." +
    "\n\tMoreover, the use of fixed quadrants often only partially covers" +
    "\n\tthe entire study area, if the size of the quadrant does not strictly" +
    "\n\tcorrespond to a multiple of lines and columns of the image.\n";
inline const std::string kMethodMenu = std::string("\n\tTreatment") + "\n\t\t0 ====> using quadrants" +
                                       "\n\t\t1 ====> using moving window\n\t\t";
inline const std::string kNormMenu = std::string("\n\tCreation of an additional normalized image between 0 and 255 ? ") +
                                     "\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t";
inline const std::string kRangeQ = "\n\tWindow or quadrant range? ";

// The caller passes the side in pixels, not the range: range 8 means 2 * 8 + 1 = 17. The length
// goes in exactly as given, so km must already have the digits the console is expected to show.
inline std::string confirm(int side, const std::string& km) {
    return "\n\tApplying the former values,\n\tthe size of window side (" + std::to_string(side) +
           " pixels) will be equal to " + km + " kilometers \n\n\tIs that correct ?\n\t\t0 ====> no\n\t\t1 ====> yes\n\t\t";
}

}  // namespace dialogue_texts

#endif
