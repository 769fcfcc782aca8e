// The sort dialog, the trip list over a data folder with three trips and the
// print preview of that list, shown side by side on the display so that a
// test can photograph them. The program ends when all three are closed.
//
//   dialog_shots <folder for the program's files>
#include <QApplication>
#include <iostream>

#include "app/core/app_paths.h"
#include "app/core/sort_order.h"
#include "app/data/pantry_database.h"
#include "app/dialogs/sort_dialog.h"
#include "app/dialogs/trip_list.h"
#include "app/frame/exception_guard.h"
#include "app/printing/print_preview.h"
#include "engine/components/engine/components_unit.h"
#include "platform/base/scope_exit.h"
#include "platform/settings/ini_file.h"

int main(int argc, char** argv) {
    using namespace marketly;
    if (argc != 2) {
        std::cerr << "usage: dialog_shots <folder>\n";
        return 2;
    }
    korvel::components::InitializeComponents();
    platform::TOnExit finalize([] { korvel::components::FinalizeComponents(); });
    const TAppPaths paths = InitPaths(argv[1]);
    TMarketlyApplication application(argc, argv);
    TExceptionBoxes exceptionBoxes;

    TPantryDatabase pantry;
    pantry.Connect(paths);
    for (const char* insert : {"INSERT INTO trip (TripID, Trip, TripDate, TripTotal) VALUES ('T0000001', "
                               "'Weekly', '2026-12-10', 42.17)",
                               "INSERT INTO trip (TripID, Trip, TripDate, TripTotal) VALUES ('T0000002', "
                               "'Party', '2026-11-01', 118.5)",
                               "INSERT INTO trip (TripID, Trip, TripDate, TripTotal) VALUES ('T0000003', "
                               "'Monthly', '2026-12-01', 230)"}) {
        pantry.Database().RunSQL(insert);
    }

    std::string sortString = "\"Store= ASC\";\"Aisle= ASC\";\"Price= DESC\";\"Per= ASC\"";
    TSortDialog sort(ShopSortTarget(&sortString, paths.SettingsFile, {}));
    sort.Order().setCurrentRow(2);
    TTripList trips(pantry.Database(), paths);
    trips.Query().Open();
    trips.LocateTrip("T0000002");
    // Side by side, both wholly on the screen.
    sort.move(20, 40);
    sort.show();
    trips.move(sort.frameGeometry().right() + 20, 40);
    trips.show();

    TListPrintJob job(trips.Query(), DataSetPrintColumns(trips.Query()));
    job.SetFooterText("No. Trips 3");
    platform::TIniFile settings(paths.SettingsFile);
    TPrintPreview preview(job, settings);
    preview.move(20, sort.frameGeometry().bottom() + 20);
    preview.show();
    return application.exec();
}
